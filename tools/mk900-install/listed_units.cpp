/*
 * Looks up a SCSI unit by serial number in the command driver's own device list: loads libMK900.so
 * from the install's library folder, lists every unit it finds, keeps the first SCSI unit whose
 * serial matches, then frees the list and terminates the driver, also when listing fails.
 */
#include "listed_units.h"

#include "cmddriver/device_list_flags.h"
#include "cmddriver/mk900_api.h"
#include "platform/module.h"

namespace mk900install {

std::optional<ListedUnit> find_scsi_unit(const Options& options, const std::string& serial) {
  const platform::Module driver = platform::Module::load(library_source(options), "libMK900.so");
  const auto list = driver.function<decltype(::GetDeviceList)>("GetDeviceList");
  const auto destroy = driver.function<decltype(::DestroyDeviceList)>("DestroyDeviceList");
  const auto terminate = driver.function<decltype(::TerminateDriver)>("TerminateDriver");
  // A driver lacking any of the three exports counts as listing nothing.
  if (list == nullptr || destroy == nullptr || terminate == nullptr) return std::nullopt;
  DevInfo* units = nullptr;
  DWORD count = 0;
  std::optional<ListedUnit> found;
  if (list(&units, &count, cmddriver::kListAllFound) && units != nullptr) {
    for (DWORD i = 0; i < count && !found; ++i) {
      const DevInfo& unit = units[i];
      if (unit.LinkType == LINK_SCSI && serial == unit.szSerialNumber) {
        found = ListedUnit{unit.szDeviceName, std::string(unit.szVendorName) + " " + unit.szModelName};
      }
    }
    destroy(units);
  }
  terminate();
  return found;
}

}  // namespace mk900install
