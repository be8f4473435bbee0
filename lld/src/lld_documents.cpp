/*
 * Builds the XML replies for the device list and the namespace list, and maps a namespace URI to
 * its schema resource id. Each namespace URI is the shared host prefix joined with a path from one
 * constant table, so the list and the lookup always agree.
 */
#include "lld/lld_documents.h"

#include "mk900/xml_namespaces.h"
#include "platform/wformat.h"

namespace lld {
namespace {

struct Namespace {
  const char16_t* path;
  int schema_id;
};

// In the order of the namespace list.
constexpr Namespace kNamespaces[] = {
    {u"/xmlschemas/1.0/Scanner", 126},
    {u"/xmlschemas/1.0/QRMTypes", 121},
    {u"/xmlschemas/1.0/Transform", 123},
    {u"/xmlschemas/1.0/Document", 125},
};

std::u16string Uri(const Namespace& ns) { return std::u16string(mk900::kXmlNamespaceHost) + ns.path; }

}  // namespace

std::u16string BuildDeviceListXML(const std::vector<std::u16string>& paths) {
  std::u16string xml = u"<DeviceList ScannerModel=\"MK900\">\r\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    // Each ID is the zero-based position of its path in paths, and each path goes unchanged inside
    // CDATA.
    xml += platform::format_wide_c(u"\t<DeviceID ID=\"%u\"><![CDATA[", static_cast<unsigned>(i));
    xml += paths[i];
    xml += u"]]></DeviceID>\r\n";
  }
  xml += u"</DeviceList>";
  return xml;
}

std::u16string BuildNamespaceListXML() {
  std::u16string xml = u"<NamespaceList>";
  for (const Namespace& ns : kNamespaces) xml += u"         <Namespace>" + Uri(ns) + u"</Namespace>";
  xml += u"       </NamespaceList>";
  return xml;
}

// Returns nullopt for any URI that is not exactly equal to a listed one; the comparison is
// case-sensitive.
std::optional<int> SchemaResourceId(std::u16string_view namespace_uri) {
  for (const Namespace& ns : kNamespaces) {
    if (namespace_uri == Uri(ns)) return ns.schema_id;
  }
  return std::nullopt;
}

}  // namespace lld
