/*
 * Converts registry values between their raw byte form, which set_value takes and query_value
 * returns, and StoredValue. StoredValue holds strings as UTF-8 text, DWORD and QWORD in one
 * number, and binary data as bytes. Strings cross as UTF-16 code units: raw_from_stored always
 * appends one terminator unit, and stored_from_raw strips one. Multi-strings stay one text with a
 * NUL after each entry, split and joined by the helpers at the end.
 */
#include "registry_value.h"

#include <cstring>

#include "platform/wide_string.h"

namespace platform::detail {

bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

LONG stored_from_raw(DWORD type, const BYTE* data, DWORD size, StoredValue& out) {
  // A null data pointer is allowed only with size 0.
  if (size != 0 && data == nullptr) return ERROR_INVALID_PARAMETER;
  out = StoredValue{};
  out.type = type;
  if (is_string_type(type)) {
    // Odd byte counts are refused, and one trailing NUL unit is dropped. Example: the 6 bytes of
    // units a, b, 0 give "ab". A multi-string's inner NULs stay in the text.
    if (size % 2 != 0) return ERROR_INVALID_PARAMETER;
    std::u16string units(size / 2, u'\0');
    if (size != 0) std::memcpy(units.data(), data, size);
    if (!units.empty() && units.back() == u'\0') units.pop_back();
    auto text = try_to_utf8(units);
    if (!text) return ERROR_INVALID_PARAMETER;
    out.text = std::move(*text);
    return ERROR_SUCCESS;
  }
  switch (type) {
    case REG_DWORD: {
      if (size != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
      DWORD value;
      std::memcpy(&value, data, sizeof value);
      out.number = value;
      return ERROR_SUCCESS;
    }
    case REG_QWORD: {
      if (size != sizeof(ULONGLONG)) return ERROR_INVALID_PARAMETER;
      std::memcpy(&out.number, data, sizeof out.number);
      return ERROR_SUCCESS;
    }
    // Size 0 yields empty bytes.
    case REG_BINARY: out.bytes.assign(data, data + size); return ERROR_SUCCESS;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Example: text "ab" gives 6 bytes, and the multi-string text "a\0b\0" gives 10 bytes, ending in a
// double NUL. A DWORD is narrowed back to 4 bytes.
std::vector<BYTE> raw_from_stored(const StoredValue& value) {
  std::vector<BYTE> raw;
  if (is_string_type(value.type)) {
    std::u16string units = to_utf16(value.text);
    units.push_back(u'\0');
    raw.resize(units.size() * sizeof(char16_t));
    std::memcpy(raw.data(), units.data(), raw.size());
  } else if (value.type == REG_DWORD) {
    const auto number = static_cast<DWORD>(value.number);
    raw.resize(sizeof number);
    std::memcpy(raw.data(), &number, sizeof number);
  } else if (value.type == REG_QWORD) {
    raw.resize(sizeof value.number);
    std::memcpy(raw.data(), &value.number, sizeof value.number);
  } else {
    raw = value.bytes;
  }
  return raw;
}

// Returns the whole text when it holds no NUL.
std::string_view first_string(const StoredValue& value) {
  std::string_view text = value.text;
  return text.substr(0, text.find('\0'));
}

// The first empty entry ends the list, so the closing double NUL stops it. Example: "a\0b\0" gives
// {a, b}, and "a\0\0b" gives {a}.
std::vector<std::string> split_multi_string(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    std::string_view entry = text.substr(0, end);
    if (entry.empty()) break;
    entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

// An empty entry is refused because it would read as the end of the list. An empty vector gives
// empty text.
bool join_multi_string(const std::vector<std::string>& entries, std::string& text) {
  text.clear();
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.find('\0') != std::string::npos || !try_to_utf16(entry)) return false;
    text += entry;
    text += '\0';
  }
  return true;
}

}  // namespace platform::detail
