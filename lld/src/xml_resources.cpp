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

XmlResourceTable SettingsResources() { return g_SettingsResources.empty() ? LibraryResources() : g_SettingsResources; }

void UseSettingsResources(XmlResourceTable resources) { g_SettingsResources = resources; }

bool GetXMLfromResources(XmlResourceTable module, BSTR* out, int id) {
  for (const XmlResource& resource : module) {
    if (resource.id != id) continue;
    const std::span<const BYTE> bytes = resource.bytes;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return false;
    *out = copy;
    return true;
  }
  return false;
}

}  // namespace lld
