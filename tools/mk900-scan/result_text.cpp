/*
 * Reads values from XML replies by plain text search, with no XML parsing. A tag matches only when
 * written exactly as <name> with a matching </name>, and the first such pair wins.
 */
#include "result_text.h"

#include <cstdlib>

#include "platform/wide_string.h"

namespace scantool {
namespace {

// The library's code for a scanner it cannot reach.
constexpr uint32_t kLldNoConnection = 0x8000;

}  // namespace

std::string element_text(const std::u16string& xml, const std::u16string& name) {
  const std::u16string open = u"<" + name + u">";
  const size_t start = xml.find(open);
  // A missing opening tag, or an opening tag with no closing tag after it, gives an empty string.
  if (start == std::u16string::npos) return {};
  const size_t from = start + open.size();
  const size_t end = xml.find(u"</" + name + u">", from);
  return end == std::u16string::npos ? std::string() : platform::to_utf8(xml.substr(from, end - from));
}

uint32_t element_number(const std::u16string& xml, const std::u16string& name) {
  const std::string text = element_text(xml, name);
  // strtoul stops at the first non-digit, so "12abc" gives 12, while text that starts with a
  // non-digit gives 0.
  return text.empty() ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

uint32_t last_result_code(const std::u16string& document) {
  const size_t last = document.rfind(u"<Result");
  // Searching from the last "<Result" means a document holding two Results yields the later one's
  // ErrorCode; with none, the whole document is searched.
  return element_number(last == std::u16string::npos ? document : document.substr(last), u"ErrorCode");
}

std::string read_failure_text(const std::u16string& result) {
  const std::string code = element_text(result, u"ErrorCode");
  // The decimal value is compared, while the message quotes the ErrorCode text exactly as it
  // stands.
  const std::string said = element_number(result, u"ErrorCode") == kLldNoConnection
                               ? "the scanner stopped answering"
                               : element_text(result, u"Description");
  return "reading the page failed: " + said + " (" + code + ")";
}

}  // namespace scantool
