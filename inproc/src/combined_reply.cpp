/*
 * Builds the CombinedScanner document that describes the partner scanner. The six identity fields
 * go out in a fixed order, one element per line, and each value is escaped by XmlText so it reads
 * back unchanged as element text.
 */
#include "combined_reply.h"

namespace inproc {

// Quotes are not escaped, since the values are only ever written as element text, never as
// attributes. For example "A&B<" becomes "A&amp;B&lt;". The reserve is a lower bound, and escapes
// grow the string past it.
std::u16string XmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string CombinedScannerDocument(const PartnerIdentity& partner) {
  // The table's order fixes the element order: Name, Model, IP_HAL_GUID, HAL_GUID, HAL_PATH,
  // CONFIG_UI.
  const std::pair<const char16_t*, const std::u16string*> elements[] = {{u"Name", &partner.name},
                                                                        {u"Model", &partner.model},
                                                                        {u"IP_HAL_GUID", &partner.inproc_class},
                                                                        {u"HAL_GUID", &partner.service_class},
                                                                        {u"HAL_PATH", &partner.path},
                                                                        {u"CONFIG_UI", &partner.ui_module}};
  std::u16string document = u"<CombinedScanner>\n";
  for (const auto& [name, value] : elements) {
    document += u"<" + std::u16string(name) + u">" + XmlText(*value) + u"</" + name + u">\n";
  }
  return document + u"</CombinedScanner>";
}

}  // namespace inproc
