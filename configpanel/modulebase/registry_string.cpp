/*
 * Reads a registry string through a buffer of `bytes` bytes and accepts only REG_SZ and
 * REG_EXPAND_SZ. The result is shrunk to the size returned and cut at the first NUL.
 */
#include "registry_string.h"

std::optional<std::u16string> ReadRegistryString(const platform::RegKey& key, std::string_view name, DWORD bytes) {
  std::u16string buffer(bytes / sizeof(char16_t), u'\0');
  DWORD size = bytes;
  DWORD type = 0;
  if (key.query_value(name, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  buffer.resize(size / sizeof(char16_t));
  return buffer.substr(0, buffer.find(u'\0'));
}
