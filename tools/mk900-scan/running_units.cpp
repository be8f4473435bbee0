/*
 * Collects the emulated endpoints from three lists in a fixed order (USB, then SCSI, then ASPI)
 * into path and plugged pairs. It also checks whether the ASPI library file is in the system
 * folder.
 */
#include "running_units.h"

#include <system_error>

#include "platform/device/aspi.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/system_root.h"

namespace scantool {

std::vector<RunningUnit> running_units() {
  std::vector<RunningUnit> units;
  for (const auto& listed : {platform::emulator::list_endpoints(), platform::emulator::list_scsi_endpoints(),
                             platform::emulator::list_aspi_endpoints()}) {
    for (const platform::emulator::Endpoint& endpoint : listed) {
      units.push_back({endpoint.interface_path, endpoint.present});
    }
  }
  return units;
}

std::filesystem::path aspi_layer_path() { return platform::SystemRoot::system_dir() / platform::kAspiLibraryFile; }

bool aspi_layer_installed() {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  return std::filesystem::is_regular_file(aspi_layer_path(), ec);
}

}  // namespace scantool
