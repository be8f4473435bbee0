/*
 * Holds the driver's device list for the object's lifetime. The constructor asks for every found
 * unit, and the destructor hands the list back to the driver. first_installed matches the root's
 * first installed scanner to a list entry by USB vendor, product and serial number. empty_reason
 * explains an empty list from the driver's busy status and from each still-image device's problem.
 */
#include "driver_units.h"

#include "cmddriver/device_list_flags.h"
#include "cmddriver/error_codes.h"
#include "driver_errors.h"
#include "installed_scanners.h"
#include "mk900/device_ids.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/wide_string.h"
#include "scanner_reach.h"

namespace scantool {

DriverUnits::DriverUnits(const DriverLibrary& driver) : driver_(driver) {
  // When GetDeviceList reports failure, count_ is forced to 0; size() is also 0 while list_ is
  // null.
  if (!driver_.GetDeviceList(&list_, &count_, cmddriver::kListAllFound)) count_ = 0;
}

DriverUnits::~DriverUnits() {
  if (list_ != nullptr) driver_.DestroyDeviceList(list_);
}

bool DriverUnits::first_installed(std::string& name, std::string& problem) const {
  const std::vector<InstalledScanner> installed = installed_scanners();
  if (installed.empty()) {
    name = list_[0].szDeviceName;
    return true;
  }
  // Only the first installed scanner is considered, never a later one.
  const std::u16string& path = installed.front().path;
  const std::optional<platform::UsbInterfacePath> usb = platform::parse_usb_interface_path(platform::to_utf8(path));
  // A path that does not parse as a USB interface skips the loop and goes straight to the problem
  // text.
  for (DWORD i = 0; usb && i < size(); ++i) {
    const DevInfo& unit = list_[i];
    // Only USB units can match. The unit's serial number is lowercased before it is compared with
    // the path's instance.
    if (unit.LinkType == LINK_USB && unit.Link.Usb.wVendorID == usb->vendor_id &&
        unit.Link.Usb.wProductID == usb->product_id && mk900::ascii_lower(unit.szSerialNumber) == usb->instance) {
      name = unit.szDeviceName;
      return true;
    }
  }
  // A busy driver is reported ahead of any device problem. Otherwise device_problem's text is
  // used, or a message naming the path.
  problem = driver_.status() == kErrBusy ? driver_error_text(kErrBusy)
                                         : device_problem(path).value_or("the driver does not list the scanner " +
                                                                         platform::to_utf8(path) + " installed first");
  return false;
}

std::string DriverUnits::empty_reason() const {
  if (driver_.status() == kErrBusy) return driver_error_text(kErrBusy);
  // The first interface that has a problem supplies the reason.
  for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
    if (auto problem = device_problem(platform::to_utf16(device.path))) return *problem;
  }
  return nothing_found_by_driver();
}

}  // namespace scantool
