// The configuration read and the settings codes through Control, against
// mk900-devsim through the real command driver: open and lock read the
// device's configuration and keep its sleep time in range; the supported,
// current and reset settings documents.
#include <gtest/gtest.h>

#include "common/xml_store.h"
#include "emulator_fixture.h"
#include "lld/control_codes.h"
#include "lld_fixture.h"
#include "mk900/device_ids.h"
#include "platform/registry.h"

namespace {

using namespace lld;
using lldtest::CountNodes;
using lldtest::LldTest;

class EmulatorSettingsTest : public lldtest::EmulatorLldTest {
 protected:
  // Runs a control code that takes no input and hands back its document. A failed reply is
  // recorded with the code in hex and the reply's result text, and the test goes on. The returned
  // BSTR is attached to a platform::Bstr, which owns it from then on.
  std::u16string Document(void* handle, DWORD code) {
    BSTR out = nullptr;
    const lldtest::Reply reply = Call(handle, code, nullptr, &out);
    EXPECT_TRUE(reply.ok) << std::hex << code << " " << platform::to_utf8(reply.result);
    platform::Bstr owned;
    owned.attach(out);
    return owned.str();
  }
  static std::u16string Text(const std::u16string& document, const char16_t* path) {
    MSXML6StoreSTL store;
    std::u16string text;
    if (!store.LoadFromString(document.c_str()) || !store.SeekRoot() || !store.GetValue(path, text)) return u"<none>";
    return text;
  }
  // Writes Min and Max as DWORDs under the sleep-time key in HKLM. Because this helper returns
  // void, a failing ASSERT leaves only the helper; the calling test keeps running.
  void SetSleepRange(DWORD minimum, DWORD maximum) {
    platform::RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "Software\\Halvorn\\MK900\\SleepTime"), ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword("Min", minimum), ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword("Max", maximum), ERROR_SUCCESS);
  }
};

// Checks three documents against each other. The supported document holds 61 Range nodes, the
// device's sleep time of 15 and its hardware details. The current and reset documents each select
// the Mono10 stream and carry the same serial number as the supported one.
TEST_F(EmulatorSettingsTest, OpenReadsTheDevicesConfiguration) {
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  const std::u16string supported = Document(handle, QRMHAL_CC_GET_SUPPORTED);
  EXPECT_EQ(CountNodes(supported, u"//Range"), 61);
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value"), u"15");
  EXPECT_EQ(Text(supported, u"//HardwareSettings/DateOfManufacture"), u"2010 12 28");
  EXPECT_EQ(Text(supported, u"//HardwareSettings/ModelID"), platform::to_utf16(std::to_string(mk900::kProductId)));
  const std::u16string serial = Text(supported, u"//HardwareSettings/SerialNumber");
  EXPECT_FALSE(serial.empty());
  // A serial of thirteen zeros counts as one that was never read from the device.
  EXPECT_NE(serial, u"0000000000000");
  BSTR firmware = nullptr;
  // The firmware control code must report the same text as the supported document. Its BSTR is
  // freed by hand after the comparison.
  ASSERT_TRUE(Call(handle, QRMHAL_CC_GET_FIRMWARE_VERSION, nullptr, &firmware).ok);
  EXPECT_EQ(platform::Bstr(firmware).str(), Text(supported, u"//HardwareSettings/FirmwareVersion"));
  SysFreeString(firmware);

  const std::u16string current = Document(handle, QRMHAL_CC_GET_CURRENT);
  EXPECT_EQ(CountNodes(current, u"//Item[@Name=\"Stream\"]"), 1);
  EXPECT_EQ(CountNodes(current, u"//Item[@ID=\"Mono10\"][@IsSet=\"true\"]"), 1);
  // The current document leaves out the Limits, Buttons and Indicators sections.
  EXPECT_EQ(CountNodes(current, u"//Limits|//Buttons|//Indicators"), 0);
  EXPECT_EQ(Text(current, u"//SerialNumber"), serial);

  const std::u16string reset = Document(handle, QRMHAL_CC_RESET_SETTINGS);
  EXPECT_EQ(CountNodes(reset, u"//Item[@ID=\"Mono10\"][@IsSet=\"true\"]"), 1);
  EXPECT_EQ(Text(reset, u"//SerialNumber"), serial);
  EXPECT_TRUE(Close(handle).ok);
}

// A registry range narrows the sleep time: the device gets the bound written
// at open and again at a lock that reads the configuration.
TEST_F(EmulatorSettingsTest, SleepTimeIsKeptInTheRegistrysRange) {
  // The device starts at 15, which is below the range 20..60, so at open the value is raised to
  // 20. The Default attribute follows the value, and Minimum and Maximum come from the registry.
  SetSleepRange(20, 60);
  void* handle = Open();
  ASSERT_NE(handle, nullptr);
  std::u16string supported = Document(handle, QRMHAL_CC_GET_SUPPORTED);
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value"), u"20");
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value/@Minimum"), u"20");
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value/@Maximum"), u"60");
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value/@Default"), u"20");

  // Narrows the range to 5..12 while the handle stays open. The lock takes two zero DWORDs as
  // input and reads the configuration again, so 20 is lowered to 12.
  SetSleepRange(5, 12);
  DWORD words[2] = {0, 0};
  ASSERT_TRUE(Call(handle, LLD_CC_LOCK, nullptr, nullptr, reinterpret_cast<BYTE*>(words), sizeof(words)).ok);
  supported = Document(handle, QRMHAL_CC_GET_SUPPORTED);
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value"), u"12");
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value/@Default"), u"12");
  ASSERT_TRUE(Call(handle, LLD_CC_UNLOCK).ok);
  EXPECT_TRUE(Close(handle).ok);

  // The device kept what was written: a range that is ignored (Max below
  // Min) shows the device's value.
  SetSleepRange(60, 5);
  // At the reopen, the range 60..5 is ignored. The value 12 that was written earlier is still on
  // the device, and the maximum is the device's own 240.
  handle = Open();
  ASSERT_NE(handle, nullptr);
  supported = Document(handle, QRMHAL_CC_GET_SUPPORTED);
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value"), u"12");
  EXPECT_EQ(Text(supported, u"//SleepTimeout/Range/Value/@Maximum"), u"240");
  EXPECT_TRUE(Close(handle).ok);
}

}  // namespace
