// Installed still-image instances in the registry: one key per instance
// under HKLM\SYSTEM\CurrentControlSet\Control\Class\{6bdd1fc6-...}\NNNN,
// tied to its device by the SymbolicName value (the interface path).
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform {

inline constexpr std::string_view kStillImageClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The DWORD value of an instance key whose bit CONFIGFLAG_DISABLED marks a
// device that is installed but switched off.
inline constexpr std::string_view kConfigFlagsValue = "ConfigFlags";
inline constexpr DWORD CONFIGFLAG_DISABLED = 0x1;

// The instance key name ("0000") whose SymbolicName names `interface_path`
// (without regard to case); empty when none does.
std::string find_still_image_instance(std::string_view interface_path);

struct UsbDeviceIds {
  WORD vendor_id = 0;
  WORD product_id = 0;
  auto operator<=>(const UsbDeviceIds&) const = default;
};

// The USB vendor and product ids that installed instances name in their
// SymbolicName, sorted, each once: the hardware that enumeration lists.
std::vector<UsbDeviceIds> installed_usb_device_ids();

// Creates the instance of `interface_path` under the next free NNNN, or
// updates the one that exists, with SymbolicName and the given string values.
// `instance` receives the key name, `created` whether it was new.
LONG install_still_image_instance(std::string_view interface_path,
                                  const std::vector<std::pair<std::string, std::string>>& values, std::string& instance,
                                  bool& created);
// Deletes the instance of `interface_path`; ERROR_FILE_NOT_FOUND when there is none.
LONG remove_still_image_instance(std::string_view interface_path);

}  // namespace platform
