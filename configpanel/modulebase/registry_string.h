// Registry strings read as the maker's modules read them: into a buffer of
// a fixed size, so that a value that does not fit reads as empty, as it
// does on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

// The buffer of the device-class keys' string values.
inline constexpr DWORD kDeviceStringBytes = 1024;

// The string value `name` of `key` read into a buffer of `bytes` bytes;
// nothing when it is missing, too long or not a string.
std::optional<std::u16string> ReadRegistryString(const platform::RegKey& key, std::string_view name, DWORD bytes);
