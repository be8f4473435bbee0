// The documents of the codes that need no device: the device list, the
// namespace list and the schema lookup.
//
// DeviceList: "<DeviceList ScannerModel="MK900">" CR LF, then per device
// TAB "<DeviceID ID="n"><![CDATA[path]]></DeviceID>" CR LF (n from 0), then
// "</DeviceList>" with nothing after it.
//
// NamespaceList: one line, the four namespace URIs (Scanner, QRMTypes,
// Transform, Document) each in a Namespace element, with nine blanks between
// the elements and seven before the closing tag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lld {

std::u16string BuildDeviceListXML(const std::vector<std::u16string>& paths);
std::u16string BuildNamespaceListXML();

// The XML resource id of a namespace's schema: the URI compared as a whole
// and case-sensitively; nullopt when it names none of the four.
std::optional<int> SchemaResourceId(std::u16string_view namespace_uri);

}  // namespace lld
