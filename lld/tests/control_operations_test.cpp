// The information, counter, lamp, sensor and button codes through Control
// against the emulator, and the button and information documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/xml_store.h"
#include "control_fixture.h"
#include "lld/control_documents.h"
#include "lld/device_text.h"
#include "lld/lld_error.h"
#include "platform/wide_string.h"

namespace {

using namespace lld;
using lldtest::ControlTest;
using lldtest::TextAt;

// Adds locking, word-sized control inputs and emulator commands to ControlTest, whose SetUp has
// already opened the handle.
class ControlOperationsTest : public ControlTest {
 protected:
  // Locks without a configuration read.
  void LockDevice() { ASSERT_TRUE(Lock(handle_, 0).ok); }
  // A code with an XPath and a 32-bit input word of `bytes` bytes (kept on
  // the heap at its exact size).
  DWORD WithWord(DWORD code, const std::u16string& xpath, DWORD value, size_t bytes = 4) {
    std::vector<BYTE> input(bytes);
    // At most four bytes of value are copied. With bytes = 2 only the low two bytes go out; with
    // more than four, the tail stays zero from the vector's initialisation. The exact size lets
    // the code's own size check be exercised.
    std::memcpy(input.data(), &value, std::min(bytes, sizeof(value)));
    return Send(code, xpath, nullptr, input.data(), input.size());
  }
  std::string Emulator(const std::string& command) {
    // Every command must exit with 0, and its output is returned for checks such as the first
    // character of the lamp report.
    const auto result = emulator_.ctl(command);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.errors;
    return result.output;
  }
};

TEST_F(ControlOperationsTest, InformationDocumentHasItsExactLayout) {
  // In state 1 the call locks for its own length.
  const std::u16string info = Document(QRMHAL_CC_INFO);
  // The head is compared character for character, CR LF and tabs included, because the layout
  // itself is under test.
  const std::u16string head =
      u"<QRMScanner>\r\n\t<ProductName><![CDATA[Tarvo Pagemoor 900]]></ProductName>\r\n"
      u"\t<VendorName><![CDATA[Tarvo Incorporated]]></VendorName>\r\n";
  EXPECT_EQ(info.substr(0, head.size()), head);
  const std::u16string tail = u"</ADFJamCount>\r\n<FlatbedScanCount>";
  EXPECT_NE(info.find(tail), std::u16string::npos);
  const std::u16string end = u"</FlatbedScanCount>\r\n</QRMScanner>\r\n";
  EXPECT_TRUE(info.ends_with(end)) << platform::to_utf8(info);
  EXPECT_EQ(info.find(u"PowerOffTimeout"), std::u16string::npos);
  // Only the length of ModelID is checked: four characters.
  EXPECT_EQ(TextAt(info, u"/QRMScanner/ModelID").size(), 4u);
  EXPECT_EQ(TextAt(info, u"/QRMScanner/PowerSaveTimeout"), u"15");
  EXPECT_EQ(TextAt(info, u"/QRMScanner/ScannerModel"), u"MK900");
  // The document is read afresh while locked.
  LockDevice();
  // The poke changes device memory behind the driver. FlatbedScanCount then reading 7 shows that
  // the code reads the device again while the lock is held.
  Emulator("nvm poke 12 00 00 00 07");
  EXPECT_EQ(TextAt(Document(QRMHAL_CC_INFO), u"/QRMScanner/FlatbedScanCount"), u"7");
}

// Counters are unsigned 32-bit numbers: past 2^31 they are shown as such,
// in the information document and in the settings the scanner reports.
TEST_F(ControlOperationsTest, CountersPast2To31AreShownUnsigned) {
  // Both poked words have the top bit set. Reopen makes the driver read them, and the expected
  // 2147483648 and 4294967295 show that the values are formatted as unsigned, never as negative
  // numbers.
  Emulator("nvm poke 12 80 00 00 00");
  Emulator("nvm poke 73 ff ff ff ff");
  Reopen();
  LockDevice();
  const std::u16string info = Document(QRMHAL_CC_INFO);
  EXPECT_EQ(TextAt(info, u"/QRMScanner/FlatbedScanCount"), u"2147483648");
  EXPECT_EQ(TextAt(info, u"/QRMScanner/RollerScanCount"), u"4294967295");
  EXPECT_EQ(TextAt(Document(QRMHAL_CC_GET_SUPPORTED), u"//HardwareSettings/FlatbedScanCount"), u"2147483648");
}

TEST_F(ControlOperationsTest, CountersAreResetOnlyToZero) {
  // Without the lock the reset is a sequence error, so the cases below run after LockDevice.
  EXPECT_EQ(WithWord(QRMHAL_CC_RESET_SCANNER_COUNTER, u"/QRMScanner/FlatbedScanCount", 0), LLD_E_WRONG_SEQUENCE);
  LockDevice();
  Emulator("nvm poke 12 00 00 00 07");
  Emulator("nvm poke 73 00 00 00 09");
  struct Case {
    const char16_t* xpath;
    DWORD value;
    size_t bytes;
    DWORD code;
  };
  // Only a zero value on a path that selects a counter succeeds. A non-zero value, a non-counter
  // element, an unknown name, a malformed path and an expression that is not a node path all give
  // LLD_E_INVALID_VALUE, and a two-byte input gives LLD_E_INVALID_PARAM.
  const Case cases[] = {
      {u"/QRMScanner/FlatbedScanCount", 5, 4, LLD_E_INVALID_VALUE},
      // The size is checked before the value is read.
      {u"/QRMScanner/FlatbedScanCount", 5, 2, LLD_E_INVALID_PARAM},
      {u"/QRMScanner/PowerSaveTimeout", 0, 4, LLD_E_INVALID_VALUE},
      {u"/QRMScanner/NoSuchCounter", 0, 4, LLD_E_INVALID_VALUE},
      {u"/QRMScanner[", 0, 4, LLD_E_INVALID_VALUE},
      {u"count(/QRMScanner/*)", 0, 4, LLD_E_INVALID_VALUE},
      {u"/QRMScanner/FlatbedScanCount", 0, 4, 0},
      {u"//RollerScanCount", 0, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithWord(QRMHAL_CC_RESET_SCANNER_COUNTER, c.xpath, c.value, c.bytes), c.code)
        << platform::to_utf8(c.xpath);
  }
  const std::u16string info = Document(QRMHAL_CC_INFO);
  EXPECT_EQ(TextAt(info, u"/QRMScanner/FlatbedScanCount"), u"0");
  EXPECT_EQ(TextAt(info, u"/QRMScanner/RollerScanCount"), u"0");
  // PowerSaveTimeout keeps 15 because its reset case was refused.
  EXPECT_EQ(TextAt(info, u"/QRMScanner/PowerSaveTimeout"), u"15");
  // The device has the block.
  Reopen();
  LockDevice();
  // After Reopen the zero is read back from the device, not from a value the driver kept open.
  EXPECT_EQ(TextAt(Document(QRMHAL_CC_INFO), u"/QRMScanner/FlatbedScanCount"), u"0");
}

TEST_F(ControlOperationsTest, LampFollowsTheControlItem) {
  const std::u16string lamp = u"//Item[@ID=\"Lamp20\"]";
  EXPECT_EQ(WithWord(QRMHAL_CC_CONTROL, lamp, 1), LLD_E_WRONG_SEQUENCE);
  LockDevice();
  EXPECT_EQ(WithWord(QRMHAL_CC_CONTROL, lamp, 1), 0u);
  // Only the first character of the lamp report is checked, so any state other than 0, warming up
  // included, passes as on.
  EXPECT_NE(Emulator("lamp").substr(0, 1), "0");  // on or warming up
  EXPECT_EQ(WithWord(QRMHAL_CC_CONTROL, lamp, 0), 0u);
  EXPECT_EQ(Emulator("lamp").substr(0, 1), "0");
  struct Case {
    const char16_t* xpath;
    size_t bytes;
    DWORD code;
  };
  // Each refusal sends the value 1, so only the path or the input size makes it fail.
  const Case refusals[] = {
      {u"//Item[@ID=\"Lamp99\"]", 4, LLD_E_INVALID_VALUE},
      {u"//Item[@ID=\"Button20\"]", 4, LLD_E_INVALID_VALUE},  // not a control
      {u"//Item[@ID=\"Lamp20\"", 4, LLD_E_INVALID_VALUE},
      {u"//Item[@ID=\"Lamp20\"]", 2, LLD_E_INVALID_PARAM},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(WithWord(QRMHAL_CC_CONTROL, c.xpath, 1, c.bytes), c.code) << platform::to_utf8(c.xpath);
  }
}

TEST_F(ControlOperationsTest, SensorsAreNotInThisModelsSettings) {
  const std::u16string sensor = u"/Scanner/DocumentSources/List/Item[@ID=\"Flatbed\"]/Sensors/List/Item[@ID=\"Paper\"]";
  // state starts at 7 so the later checks show that the call wrote 0 into it.
  DWORD state = 7;
  size_t size = sizeof(state);
  platform::Bstr xpath(sensor);
  EXPECT_FALSE(
      Call(handle_, QRMHAL_CC_POLL_SENSOR, xpath.get(), nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&state), &size)
          .ok);
  LockDevice();
  // Every path gets the same error code 32774 and zero output bytes: the sensor item, another
  // existing item, a malformed path and the bare root alike.
  for (const char16_t* path : {sensor.c_str(), u"//Item[@ID=\"Lamp20\"]", u"//Item[", u"/Scanner"}) {
    platform::Bstr text(path);
    // state and size are reset on each pass, so each path's own result is checked.
    state = 7;
    size = sizeof(state);
    const lldtest::Reply reply =
        Call(handle_, QRMHAL_CC_POLL_SENSOR, text.get(), nullptr, nullptr, 0, reinterpret_cast<BYTE*>(&state), &size);
    EXPECT_EQ(TextAt(reply.result, u"/Result/ErrorCode"), u"32774") << platform::to_utf8(path);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(ControlOperationsTest, ButtonPressesAreReportedOnce) {
  const std::u16string none = Document(QRMHAL_CC_POLL_BUTTONS);
  // The 11 characters are the opening Buttons tag followed by CR LF.
  EXPECT_EQ(none.substr(0, 11), u"<Buttons>\r\n");
  // With no press pending, the document still holds an empty Event element.
  EXPECT_NE(none.find(u"></Event>\r\n</Buttons>"), std::u16string::npos) << platform::to_utf8(none);
  Emulator("press 3 long");
  const std::u16string pressed = Document(QRMHAL_CC_POLL_BUTTONS);
  EXPECT_EQ(TextAt(pressed, u"/Buttons/Button/@ID"), u"30") << platform::to_utf8(pressed);
  EXPECT_EQ(TextAt(pressed, u"/Buttons/Button/Event"), u"Long");
  EXPECT_EQ(TextAt(pressed, u"/Buttons/Button/XPath"), u"/Scanner/Buttons/List/Item[@ID=\"Button30\"]");
  // The previous poll consumed the press, so this one returns no Button element.
  EXPECT_EQ(TextAt(Document(QRMHAL_CC_POLL_BUTTONS), u"/Buttons/Button/@ID"), u"<none>");
  Emulator("press 2");
  const std::u16string simplex = Document(QRMHAL_CC_POLL_BUTTONS);
  EXPECT_EQ(TextAt(simplex, u"/Buttons/Button/@ID"), u"20");
  EXPECT_EQ(TextAt(simplex, u"/Buttons/Button/Event"), u"Short");
}

TEST(ButtonsDocumentTest, RecordsDecode) {
  struct Case {
    ButtonRecord record;
    const char16_t* document;
  };
  // Only the first record yields a Button element. The other three give only an Event element
  // whose Function is the record's last field: 1, 0 and 0.
  const Case cases[] = {
      {{0xC2, 0, 3, 0, 0, 0, 4},
       u"<Buttons>\r\n<Button ID=\"30\">\r\n<Event Function=\"4\">Long</Event>\r\n"
       u"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button30\"]]]></XPath>\r\n</Button>\r\n</Buttons>"},
      {{0x80, 2, 0, 0, 0, 0, 1}, u"<Buttons>\r\n<Event Function=\"1\"></Event>\r\n</Buttons>"},
      {{0x02, 2, 3, 0, 0, 0, 0}, u"<Buttons>\r\n<Event Function=\"0\"></Event>\r\n</Buttons>"},
      {{0x82, 0, 0, 0, 0, 0, 0}, u"<Buttons>\r\n<Event Function=\"0\"></Event>\r\n</Buttons>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonsDocument(c.record, 10), c.document);
  // At most five codes count; the last non-zero one is the button.
  EXPECT_EQ(ButtonCode({0x87, 2, 3, 2, 0, 0, 0}), 2);
  // The five codes here are 2, 0, 0, 0, 3, giving 3; the 9 in the seventh field is not counted.
  EXPECT_EQ(ButtonCode({0x3F | 0x80, 2, 0, 0, 0, 3, 9}), 3);
  EXPECT_EQ(ButtonCode({0x81, 2, 3, 0, 0, 0, 0}), 2);
}

// Device texts cannot break the document.
TEST(ScannerInfoDocumentTest, DeviceTextsStayInsideTheirElements) {
  ScannerInfo info;
  // Both texts contain the CDATA end marker ]]>. Reading them back unchanged shows that the marker
  // does not end the element's text early.
  info.serial_number = u"AB]]>CD";
  // As the expected firmware text shows, the control byte 0x01 comes back as U+FFFD while ]]> is
  // kept.
  info.firmware_version = DeviceText("1.0\x01]]>", 8);
  NvmData nvm{};
  nvm.BornYear = 2010;
  nvm.BornMonth = 12;
  nvm.BornDay = 8;
  const std::u16string document = ScannerInfoDocument(info, nvm);
  EXPECT_EQ(TextAt(document, u"/QRMScanner/SerialNumber"), u"AB]]>CD");
  // The date is written as year, month and day separated by spaces, with the day padded to two
  // digits.
  EXPECT_EQ(TextAt(document, u"/QRMScanner/DateOfManufacture"), u"2010 12 08");
  EXPECT_EQ(TextAt(document, u"/QRMScanner/FirmwareVersion"), u"1.0\xFFFD]]>");
}

}  // namespace
