// printf-style formatting into UTF-16 text with the Windows rules for wide
// formats (glibc's swprintf works on 32-bit wchar_t and reads %s as narrow):
//
// - %s, %ls, %ws and %c, %lc take wide (char16_t) text; %S, %hs, %C and %hc
//   take narrow UTF-8 text, converted leniently (see wide_string.h). A null
//   string prints "(null)". A precision limits the units printed and the
//   units read (no terminator is needed within it).
// - Flags - + space # 0, width and precision (also `*`), length modifiers h,
//   hh, l, ll, L, I64, I32, I, z, j, t, w. `l` is 32-bit as on Windows (LONG,
//   DWORD); 64-bit values need ll or I64; I, z, j and t are pointer-sized.
// - Conversions d i u x X o c C s S p f F e E g G a A %. %p prints the
//   pointer as upper-case hex, zero-filled to its full width, without "0x".
// - %n and unknown conversions make the format bad: nothing is produced.
//
// Two locale variants: `current` uses the process's locale (its decimal
// point), `c` the "C" locale whatever the process's locale is.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

enum class FormatLocale { current, c };

// The formatted length in UTF-16 units, without the terminator; -1 when the
// format is bad.
int vcount_wide(FormatLocale locale, const char16_t* format, va_list args);
int count_wide(FormatLocale locale, const char16_t* format, ...);

// Formats into `buffer` of `capacity` units, always terminated when capacity
// is not 0. Returns the length written without the terminator, or -1 when the
// text did not fit (the buffer then holds as much as fits) or the format is
// bad (the buffer then holds "").
int vformat_wide_to(char16_t* buffer, size_t capacity, FormatLocale locale, const char16_t* format, va_list args);
int format_wide_to(char16_t* buffer, size_t capacity, FormatLocale locale, const char16_t* format, ...);

// The formatted text; empty when the format is bad.
std::u16string vformat_wide(FormatLocale locale, const char16_t* format, va_list args);
// Current-locale and "C"-locale forms.
std::u16string format_wide(const char16_t* format, ...);
std::u16string format_wide_c(const char16_t* format, ...);

}  // namespace platform
