// Registry value data in its two forms: as the database keeps it (strings as
// UTF-8 text, numbers as integers) and in the Windows layout that raw reads
// and writes use (UTF-16 strings with terminators, numbers in host order,
// which is little-endian as on Windows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform::detail {

struct StoredValue {
  DWORD type = REG_BINARY;
  // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ: UTF-8 without the final terminator
  // (a multi-string keeps the NUL after each entry but the last list NUL).
  std::string text;
  // REG_DWORD, REG_QWORD.
  uint64_t number = 0;
  // REG_BINARY.
  std::vector<BYTE> bytes;
};

bool is_string_type(DWORD type);

// Checks and converts raw data; ERROR_INVALID_PARAMETER for an unknown type,
// a number of the wrong size, or string data that is not whole, valid UTF-16.
LONG stored_from_raw(DWORD type, const BYTE* data, DWORD size, StoredValue& out);
std::vector<BYTE> raw_from_stored(const StoredValue& value);

// Text of a string value up to its first NUL.
std::string_view first_string(const StoredValue& value);
// Entries of a multi-string, up to the first empty one.
std::vector<std::string> split_multi_string(std::string_view text);
// Joins entries for storage; false when an entry is empty, holds a NUL or
// is not valid UTF-8.
bool join_multi_string(const std::vector<std::string>& entries, std::string& text);

}  // namespace platform::detail
