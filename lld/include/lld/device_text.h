// Texts taken from device bytes (serial number, firmware revision) and put
// into XML documents. Each byte becomes the character of the same value
// (Latin-1); characters that XML does not allow (the C0 controls other than
// tab, line feed and carriage return) become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lld {

inline constexpr char16_t kReplacementCharacter = u'\xFFFD';

// The text of up to `max_bytes` bytes, ending at the first zero byte.
std::u16string DeviceText(const char* bytes, size_t max_bytes);

// `text` as CDATA: "<![CDATA[" text "]]>", with every "]]>" inside split
// across two sections so that the text cannot end the section early.
std::u16string CDataSection(std::u16string_view text);

}  // namespace lld
