/*
 * Parses the leading "0x"-prefixed hexadecimal numbers of a pass-through request into
 * PassThroughWords, stopping at the first that fails to match; one Reader walks the text once, and
 * each call resumes where the last one stopped.
 */
#include "pass_through_words.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

class Reader {
 public:
  // With no NUL, find gives npos and substr keeps the whole text.
  explicit Reader(std::u16string_view text) : text_(text.substr(0, text.find(u'\0'))) {}

  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }
  bool Literal(char16_t c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Hex(DWORD& value) {
    SkipBlanks();
    value = 0;
    int digits = 0;
    // At most 8 digits are taken; any further digit is left for the next number's "0x" check.
    for (int digit; digits < 8 && at_ < text_.size() && (digit = HexDigit(text_[at_])) >= 0; ++digits, ++at_) {
      value = value << 4 | static_cast<DWORD>(digit);
    }
    return digits > 0;
  }

 private:
  std::u16string_view text_;
  size_t at_ = 0;
};

}  // namespace

PassThroughWords ParsePassThroughWords(std::u16string_view text) {
  PassThroughWords words;
  Reader reader(text);
  for (DWORD& value : words.values) {
    if (!reader.Literal(u'0') || !reader.Literal(u'x') || !reader.Hex(value)) break;
    ++words.count;
    reader.SkipBlanks();
  }
  return words;
}
