// Wide strings are UTF-16: char16_t units in std::u16string, as the system's
// WCHAR text is on Windows. Lengths and positions count UTF-16 units.
//
// Conversions come in two forms:
// - strict (try_to_utf16 / try_to_utf8): std::nullopt when the input is not
//   well-formed: a bad or truncated UTF-8 sequence, an overlong form, an
//   encoded surrogate or a value above U+10FFFF; in UTF-16 a lone (unpaired)
//   surrogate. Use them where text is checked (names, paths, settings).
// - lenient (to_utf16 / to_utf8): each ill-formed sequence or lone surrogate
//   becomes U+FFFD. Use them for logs and display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::u16string> try_to_utf16(std::string_view utf8);
std::optional<std::string> try_to_utf8(std::u16string_view utf16);

std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);

// Length of a NUL-terminated wide string in units; 0 for a null pointer.
size_t wide_length(const char16_t* text);

// A view of a NUL-terminated wide string; empty for a null pointer.
std::u16string_view wide_view(const char16_t* text);

// Compares with ASCII letters folded to one case (other units by value), as
// names of keys, sections and device paths are compared.
bool equal_ignore_case_ascii(std::u16string_view a, std::u16string_view b);

}  // namespace platform
