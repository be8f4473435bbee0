// An open MK900 on the emulator for the tests of the settings and control
// codes, with helpers that send a code and read documents.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "lld/control_codes.h"
#include "platform/bstr.h"

namespace lldtest {

// The text `path` selects first in `document`; "<none>" when nothing.
std::u16string TextAt(const std::u16string& document, const char16_t* path);

// A document holding `inner` below the stream item `stream` of the flatbed's
// front side, the items on the way marked set.
std::u16string UnderStream(const std::u16string& stream, const std::u16string& inner);
// A document holding `inner` below HardwareSettings.
std::u16string UnderHardware(const std::u16string& inner);
// A Range setting `name` with the value text `value`.
std::u16string RangeSetting(const std::u16string& name, const std::u16string& value);

class ControlTest : public EmulatorLldTest {
 protected:
  void SetUp() override {
    EmulatorLldTest::SetUp();
    handle_ = Open();
    ASSERT_NE(handle_, nullptr);
  }
  // The code of Control with `code`, the text in and the output document.
  DWORD Send(DWORD code, const std::u16string& in, std::u16string* out = nullptr, BYTE* pIn = nullptr,
             size_t size_in = 0);
  DWORD SetCurrent(const std::u16string& settings) { return Send(lld::QRMHAL_CC_SET_CURRENT, settings); }
  // The document a code answers with; the test fails when the code fails.
  std::u16string Document(DWORD code);
  std::u16string Current() { return Document(lld::QRMHAL_CC_GET_CURRENT); }
  std::u16string Supported() { return Document(lld::QRMHAL_CC_GET_SUPPORTED); }
  // Closes and opens again, which reads the device's configuration.
  void Reopen();

  void* handle_ = nullptr;
};

}  // namespace lldtest
