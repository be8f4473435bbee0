/*
 * Turns device byte strings into text that XML can carry, and wraps text in CDATA sections that
 * stay valid whatever the text holds.
 */
#include "lld/device_text.h"

namespace lld {
namespace {

bool AllowedInXml(char16_t c) { return c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace

std::u16string DeviceText(const char* bytes, size_t max_bytes) {
  std::u16string text;
  // Stops at a NUL or after max_bytes, so fields without a terminator stay bounded. Each byte
  // becomes the code point of the same value, and control characters XML forbids become the
  // replacement character.
  for (size_t i = 0; i < max_bytes && bytes[i] != '\0'; ++i) {
    const char16_t c = static_cast<unsigned char>(bytes[i]);
    text.push_back(AllowedInXml(c) ? c : kReplacementCharacter);
  }
  return text;
}

std::u16string CDataSection(std::u16string_view text) {
  std::u16string out = u"<![CDATA[";
  // Each "]]>" is split across two sections: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
  for (size_t end = text.find(u"]]>"); end != std::u16string_view::npos; end = text.find(u"]]>")) {
    // "]]" closes this section, ">" opens the next.
    out.append(text.substr(0, end + 2)).append(u"]]><![CDATA[");
    text.remove_prefix(end + 2);
  }
  return out.append(text).append(u"]]>");
}

}  // namespace lld
