#include "platform/wide_string.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool is_ascii(char16_t u) { return u < 0x80; }
bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one code point at `pos` and advances past it. An ill-formed
// sequence gives kInvalid and advances past its longest valid prefix (at
// least one byte), so that decoding resumes at the next possible start.
char32_t decode_utf8(std::string_view s, size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  size_t extra;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  for (size_t i = 0; i < extra; ++i) {
    if (pos >= s.size()) return kInvalid;
    const auto c = static_cast<unsigned char>(s[pos]);
    if ((c & 0xC0) != 0x80) return kInvalid;
    const char32_t next = (cp << 6) | (c & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF show in the second
    // byte, which is then left for the next decode.
    if (i == 0) {
      const char32_t floor = next << (6 * (extra - 1));
      const char32_t ceil = floor | ((1u << (6 * (extra - 1))) - 1);
      if (ceil < min || floor > 0x10FFFF || (floor >= 0xD800 && ceil <= 0xDFFF)) return kInvalid;
    }
    cp = next;
    ++pos;
  }
  return cp;
}

// Decodes one code point of UTF-16 at `pos`; kInvalid for a lone surrogate.
char32_t decode_utf16(std::u16string_view s, size_t& pos) {
  const char32_t u = s[pos++];
  if (is_high_surrogate(u)) {
    if (pos < s.size() && is_low_surrogate(s[pos])) {
      const char32_t low = s[pos++];
      return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    return kInvalid;
  }
  return is_low_surrogate(u) ? kInvalid : u;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Converts with `decode`/`append`; an ill-formed sequence either ends the
// conversion (strict) or becomes U+FFFD.
template <class Out, class In, class Decode, class Append>
std::optional<Out> convert(In in, bool strict, Decode decode, Append append) {
  Out out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    // A run of ASCII, the bulk of every document and name, is the same
    // units in both forms: copied without decoding.
    const size_t run = pos;
    while (pos < in.size() && is_ascii(in[pos])) ++pos;
    if (pos > run) {
      const size_t at = out.size();
      out.resize(at + (pos - run));
      for (size_t i = run; i < pos; ++i) out[at + (i - run)] = static_cast<typename Out::value_type>(in[i]);
      continue;
    }
    char32_t cp = decode(in, pos);
    if (cp == kInvalid) {
      if (strict) return std::nullopt;
      cp = kReplacement;
    }
    append(out, cp);
  }
  return out;
}

}  // namespace

std::optional<std::u16string> try_to_utf16(std::string_view utf8) {
  return convert<std::u16string>(utf8, true, decode_utf8, append_utf16);
}

std::optional<std::string> try_to_utf8(std::u16string_view utf16) {
  return convert<std::string>(utf16, true, decode_utf16, append_utf8);
}

std::u16string to_utf16(std::string_view utf8) {
  return *convert<std::u16string>(utf8, false, decode_utf8, append_utf16);
}

std::string to_utf8(std::u16string_view utf16) {
  return *convert<std::string>(utf16, false, decode_utf16, append_utf8);
}

size_t wide_length(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

std::u16string_view wide_view(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

bool equal_ignore_case_ascii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace platform
