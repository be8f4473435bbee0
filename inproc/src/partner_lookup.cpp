/*
 * Walks the still-image device-class instance keys in two passes. The first pass maps the own
 * service class to a partner name. The second maps that name to five identity values. Both passes
 * share ForEachInstance, which stops at the first instance its visitor accepts. They also share
 * RawText, which reads any value's bytes as little-endian UTF-16.
 */
#include "partner_lookup.h"

#include <array>
#include <optional>

#include "platform/device/still_image_registry.h"
#include "platform/registry.h"

namespace inproc {

namespace {

constexpr DWORD kValueBytes = 1024;

// The value's data as UTF-16 text up to its first NUL; nothing when it is
// missing or longer than kValueBytes.
std::optional<std::u16string> RawText(const platform::RegKey& key, const char* name) {
  std::array<BYTE, kValueBytes> data{};
  // The size is in-out: the buffer's capacity goes in and the value's byte count comes out.
  DWORD size = kValueBytes;
  if (key.query_value(name, nullptr, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  std::u16string text;
  // An odd trailing byte is dropped; for a size of 7, units come from bytes 0-1, 2-3 and 4-5.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\0') break;
    text += unit;
  }
  return text;
}

// Calls `visit` with each instance key until it answers true.
template <class Visit>
void ForEachInstance(Visit&& visit) {
  platform::RegKey classes;
  if (classes.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey) != ERROR_SUCCESS) return;
  std::string name;
  for (DWORD index = 0; classes.enum_key(index, name) == ERROR_SUCCESS; ++index) {
    platform::RegKey key;
    // A subkey that fails to open is skipped, and the walk goes on.
    if (key.open(classes, name) == ERROR_SUCCESS && visit(key)) return;
  }
}

}  // namespace

std::u16string FindPartnerName(std::u16string_view own_service_class) {
  std::u16string partner;
  ForEachInstance([&](const platform::RegKey& key) {
    // A missing HAL_CLSID compares unequal, so that instance is passed over.
    if (RawText(key, "HAL_CLSID") != own_service_class) return false;
    const std::optional<std::u16string> combine_with = RawText(key, "CombineWith");
    // A matching instance without CombineWith does not end the search; later instances are still
    // tried.
    if (!combine_with) return false;
    partner = *combine_with;
    return true;
  });
  return partner;
}

bool FindPartnerIdentity(std::u16string_view name, PartnerIdentity& identity) {
  identity = {};
  bool found = false;
  ForEachInstance([&](const platform::RegKey& key) {
    if (RawText(key, "FriendlyName") != name) return false;
    const std::pair<const char*, std::u16string*> values[] = {{"INPROC_CLSID", &identity.inproc_class},
                                                              {"HAL_CLSID", &identity.service_class},
                                                              {"HAL_MODEL", &identity.model},
                                                              {"HAL_PATH", &identity.path},
                                                              {"CONFIG_UI", &identity.ui_module}};
    for (const auto& [value_name, field] : values) {
      const std::optional<std::u16string> text = RawText(key, value_name);
      // Returning true ends the walk with found still false, so a later instance of the same
      // FriendlyName is never tried.
      if (!text) return true;
      *field = *text;
    }
    identity.name = name;
    found = true;
    return true;
  });
  return found;
}

}  // namespace inproc
