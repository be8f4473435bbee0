/*
 * Finds a still-image device's instance key by comparing each instance's SymbolicName with a
 * device path, and reads named string values from the first instance that matches. Instances are
 * visited in enumeration order, and the search ends at the first key that cannot be enumerated or
 * opened.
 */
#include "lld/device_key.h"

#include <array>
#include <optional>

#include "platform/device/still_image_registry.h"
#include "platform/registry.h"

namespace lld {
namespace {

// Upper bound on the bytes of one value; a longer value makes query_value fail, and the name reads
// as absent.
constexpr DWORD kMaxValueBytes = 1024;

// A string value read into a buffer of kMaxValueBytes; the text ends at its
// first NUL or at the end of the data, whether the data is terminated or not.
std::optional<std::u16string> ReadBoundedString(const platform::RegKey& key, std::string_view name) {
  std::array<BYTE, kMaxValueBytes> data{};
  DWORD size = kMaxValueBytes;
  DWORD type = 0;
  if (key.query_value(name, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::u16string text;
  // Bytes are paired as little-endian UTF-16 units, and an odd trailing byte is dropped: a size of
  // 7 gives at most 3 units.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace

std::u16string ReadDeviceKeyValue(std::u16string_view device_path, std::string_view value_name) {
  // Always has one element, so front() is valid even when no device matches.
  return ReadDeviceKeyValues(device_path, {value_name}).front();
}

std::vector<std::u16string> ReadDeviceKeyValues(std::u16string_view device_path,
                                                std::initializer_list<std::string_view> value_names) {
  // One empty string per name is the result whenever the class key, a matching instance or a value
  // is missing.
  std::vector<std::u16string> values(value_names.size());
  platform::RegKey class_key;
  if (class_key.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey, KEY_READ) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    std::string name;
    // Running out of subkeys, or failing to open one, ends the search with the empty values.
    if (class_key.enum_key(index, name) != ERROR_SUCCESS) return values;
    platform::RegKey instance;
    if (instance.open(class_key, name, KEY_READ) != ERROR_SUCCESS) return values;
    if (ReadBoundedString(instance, "SymbolicName") == std::u16string(device_path)) {
      auto value = values.begin();
      for (std::string_view value_name : value_names) {
        *value++ = ReadBoundedString(instance, value_name).value_or(std::u16string());
      }
      return values;
    }
  }
}

}  // namespace lld
