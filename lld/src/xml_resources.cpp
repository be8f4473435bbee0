/*
 * Maps resource ids to embedded UTF-16 XML bytes and copies one into a newly allocated BSTR.
 * Lookups go to the table set by UseSettingsResources, or to the library's own table while none is
 * set.
 */
#include "lld/xml_resources.h"

#include <string>

namespace lld {

extern const std::span<const BYTE> kSupportedSettingsResource;
extern const std::span<const BYTE> kMetadataTemplateResource;

namespace {

XmlResourceTable g_SettingsResources;

}  // namespace

XmlResourceTable LibraryResources() {
  static const XmlResource resources[] = {{IDR_XML_SUPPORTED_SETTINGS, kSupportedSettingsResource},
                                          {IDR_XML_METADATA, kMetadataTemplateResource}};
  return resources;
}

// An empty table counts as unset.
XmlResourceTable SettingsResources() { return g_SettingsResources.empty() ? LibraryResources() : g_SettingsResources; }

void UseSettingsResources(XmlResourceTable resources) { g_SettingsResources = resources; }

bool GetXMLfromResources(XmlResourceTable module, BSTR* out, int id) {
  for (const XmlResource& resource : module) {
    if (resource.id != id) continue;
    const std::span<const BYTE> bytes = resource.bytes;
    // The bytes must begin with the little-endian UTF-16 byte order mark FF FE, which is left out
    // of the copy.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
    // A trailing odd byte is dropped: 11 bytes give 4 characters.
    const size_t length = (bytes.size() - 2) / 2;
    BSTR copy = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!copy) return false;
    for (size_t i = 0; i < length; ++i) {
      copy[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    }
    *out = copy;
    return true;
  }
  // Only the first entry with the id is used; an unknown id returns false.
  return false;
}

}  // namespace lld
