// The library's XML resources: documents built into the library as UTF-16LE
// bytes that begin with the byte-order mark (FF FE), looked up by id.
#pragma once

#include <span>

#include "platform/bstr.h"
#include "platform/types.h"

namespace lld {

// The supported-settings document and the per-read metadata template.
inline constexpr int IDR_XML_SUPPORTED_SETTINGS = 110;
inline constexpr int IDR_XML_METADATA = 120;

struct XmlResource {
  int id;
  std::span<const BYTE> bytes;
};
using XmlResourceTable = std::span<const XmlResource>;

// The resources built into this library.
XmlResourceTable LibraryResources();

// Where the settings model and the configuration read take the supported
// settings from: the library's resources, unless a test put another table in
// their place (an empty table gives the library's back).
XmlResourceTable SettingsResources();
void UseSettingsResources(XmlResourceTable resources);

// Finds resource `id` in `module`; when its bytes begin with the byte-order
// mark, *out receives a new BSTR of the text after it and the result is true.
// False (and *out untouched) when there is no such resource or no mark.
bool GetXMLfromResources(XmlResourceTable module, BSTR* out, int id);

}  // namespace lld
