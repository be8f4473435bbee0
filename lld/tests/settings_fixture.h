// A settings model as the MK900's device object sets it up, initialised from
// test-made inquiry and NVM blocks in a test root, and helpers that edit
// settings documents through the XML store.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml_store.h"
#include "lld/engine_settings.h"
#include "lld/xml_resources.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace lldtest {

// The MK900's inquiry block as far as the conversion reads it.
ScannerAbilityEx TestInquiry();
// An NVM block with a sleep time of 15 minutes and the given serial bytes.
NvmData TestNvm(const std::string& serial = "ab12");

// One change of a document: the attribute (or, with an empty name, the
// text) of every node `path` selects; a null value removes the attribute or
// the node.
struct Edit {
  std::u16string path;
  std::u16string attribute;
  const char16_t* value;
};
// `document` with the edits applied in order; an edit that selects nothing
// fails the test.
std::u16string Edited(const std::u16string& document, const std::vector<Edit>& edits);

// The model's window with its bytes comparable.
std::vector<BYTE> WindowBytes(const lld::CScannerSettings_CX_OEM& model);

class Model : public lld::CScannerSettings_CX_OEM {
 public:
  Model();
  std::u16string Supported();
  std::u16string Current() const { return GetCurrent().str(); }
};

class SettingsTest : public platform::testing::RootTest {
 protected:
  // Initialises the model; the test fails when that fails.
  void InitModel(const ScannerAbilityEx& inquiry = TestInquiry(), const NvmData& nvm = TestNvm());
  Model model_;
};

}  // namespace lldtest

namespace lldtest {

// Puts `text` in place of the library's supported settings while it lives.
class SupportedSettingsOverride {
 public:
  explicit SupportedSettingsOverride(const std::u16string& text);
  ~SupportedSettingsOverride();

 private:
  std::vector<BYTE> bytes_;
  lld::XmlResource resource_;
};

// The text of the library's supported-settings resource.
std::u16string LibrarySupportedSettings();

}  // namespace lldtest
