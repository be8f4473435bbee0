/*
 * Builds the fixtures the settings tests share: a fixed inquiry block and NVM block, a Model that
 * sets the MK900 identity and geometry before Init, and an XML editing helper. Edited loads a
 * document into the store, applies each Edit in order to every node its path selects, and
 * serialises the result. SupportedSettingsOverride encodes text as UTF-16LE with a byte-order mark
 * and registers it as the supported-settings resource until it is destroyed, when the resources
 * are reset to none.
 */
#include "settings_fixture.h"

#include <cstring>

#include "mk900/device_ids.h"

namespace lldtest {

ScannerAbilityEx TestInquiry() {
  ScannerAbilityEx inquiry{};
  std::memcpy(inquiry.FirmwareVersion, "1.02", 4);
  inquiry.FlatbedMaxLength = 5100;
  inquiry.OpticalRes = 600;
  inquiry.HalftoneNum = 2;
  inquiry.LineartPixelBound = 8;
  inquiry.GrayPixelBound = 4;
  inquiry.ColorPixelBound = 2;
  inquiry.HalftonePixelBound = 40;
  inquiry.ErrorDiffusionPixelBound = 64;
  return inquiry;
}

NvmData TestNvm(const std::string& serial) {
  NvmData nvm{};
  nvm.PowerSavingTime = 15;
  nvm.BornYear = 2011;
  nvm.BornMonth = 3;
  nvm.BornDay = 7;
  nvm.FirstScanYear = 2012;
  nvm.FirstScanMonth = 11;
  nvm.FirstScanDay = 2;
  // Copies at most sizeof(SN) bytes with no terminator added; a shorter serial such as "ab12"
  // fills 4 bytes and leaves the rest zero from the value-initialisation.
  std::memcpy(nvm.SN, serial.data(), std::min(serial.size(), sizeof(nvm.SN)));
  return nvm;
}

std::u16string Edited(const std::u16string& document, const std::vector<Edit>& edits) {
  MSXML6StoreSTL store;
  EXPECT_TRUE(store.LoadFromString(document.c_str()));
  for (const Edit& edit : edits) {
    // Each match is edited from a fresh selection: removals change the tree.
    std::vector<StorePosition*> nodes;
    // Every match is gathered before any edit, so the walk runs over the tree as loaded.
    for (bool found = store.Seek(edit.path.c_str()); found; found = store.SeekNextMatch()) {
      nodes.push_back(store.GetPosition());
    }
    EXPECT_FALSE(nodes.empty()) << platform::to_utf8(edit.path);
    for (StorePosition* node : nodes) {
      store.SetPosition(node);
      if (edit.attribute.empty()) {
        // A null value removes the whole node; otherwise its text is replaced.
        edit.value ? store.SetText(edit.value) : store.RemoveNode();
      } else {
        edit.value ? store.SetAttribute(edit.attribute.c_str(), edit.value)
                   : store.RemoveAttribute(edit.attribute.c_str());
      }
      // Each position taken from GetPosition is given back once its edit is done.
      store.FreePosition(node);
    }
  }
  std::u16string out;
  EXPECT_TRUE(store.GetDocumentXML(out));
  return out;
}

std::vector<BYTE> WindowBytes(const lld::CScannerSettings_CX_OEM& model) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&model.GetWindowDescription());
  // Copies exactly sizeof(ScanWindow) raw bytes, padding included, so two windows compare byte for
  // byte.
  return std::vector<BYTE>(bytes, bytes + sizeof(ScanWindow));
}

Model::Model() : CLogClientSet(u"CScannerSettings_CX_OEM LLD settings") {
  SetIdentity(u"Tarvo Pagemoor 900", u"Tarvo Incorporated", u"MK900", mk900::kProductId, mk900::kVendorId);
  SetGeometry({200, 200, 0x4268, 500, 200, 200});
}

std::u16string Model::Supported() {
  platform::Bstr text;
  text.attach(GetSupported());
  return text.str();
}

void SettingsTest::InitModel(const ScannerAbilityEx& inquiry, const NvmData& nvm) {
  ASSERT_TRUE(model_.Init(inquiry, nvm, u"3, 1, 0, 7", u"4, 2, 0, 9"));
}

}  // namespace lldtest

namespace lldtest {

// Each char16_t becomes its low byte then its high byte: u'A' (0x0041) gives 0x41, 0x00.
SupportedSettingsOverride::SupportedSettingsOverride(const std::u16string& text) : bytes_{0xFF, 0xFE} {
  for (char16_t c : text) {
    bytes_.push_back(static_cast<BYTE>(c & 0xFF));
    bytes_.push_back(static_cast<BYTE>(c >> 8));
  }
  // bytes_ is complete before resource_ is built from it and registered.
  resource_ = {lld::IDR_XML_SUPPORTED_SETTINGS, bytes_};
  lld::UseSettingsResources({&resource_, 1});
}

SupportedSettingsOverride::~SupportedSettingsOverride() { lld::UseSettingsResources({}); }

std::u16string LibrarySupportedSettings() {
  platform::Bstr text;
  EXPECT_TRUE(lld::GetXMLfromResources(lld::LibraryResources(), text.out(), lld::IDR_XML_SUPPORTED_SETTINGS));
  return text.str();
}

}  // namespace lldtest
