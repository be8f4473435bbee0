// Values of a scanner's key under the still-image device class
// (HKLM\SYSTEM\CurrentControlSet\Control\Class\{6BDD1FC6-...}\NNNN), which
// installation writes and which names the device by its SymbolicName.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lld {

// The text of `value_name` in the class key whose SymbolicName equals
// `device_path` exactly (case-sensitive, whole string); empty when no key
// matches or the value is missing. Values longer than 1024 bytes count as
// missing. The walk ends at the first subkey that cannot be read.
std::u16string ReadDeviceKeyValue(std::u16string_view device_path, std::string_view value_name);
// The texts of several values of that key, in the order of `value_names`,
// each as ReadDeviceKeyValue reads it, found in one walk of the class key.
std::vector<std::u16string> ReadDeviceKeyValues(std::u16string_view device_path,
                                                std::initializer_list<std::string_view> value_names);

}  // namespace lld
