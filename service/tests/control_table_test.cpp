// The control dispatch against the fault-injecting driver: every code 0 to
// 255 and the non-standard word, with the exact result, the arguments that
// reach the library and the log lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/wide_string.h"
#include "service/testing/log_capture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

// The reply the service logs for codes 10, 22, 27, 28, 29 and 30 when the script sets no error;
// kFailReply is the same shape with the script's error 32774, which every failing code except 18
// logs.
const std::string kOkReply = "<Result><ErrorCode>0</ErrorCode><Description>fault 0</Description></Result>";
const std::string kFailReply = "<Result><ErrorCode>32774</ErrorCode><Description>fault 32774</Description></Result>";
// The open hands out the device handle 0x1234.
const std::string kOpenLine = "0x48000004 out=3412000000000000";

// The arguments each code gets in the table: a VT_UI4 input (VT_I8 for 28,
// a two-byte array for 29 and 30), a VT_I4 output (VT_EMPTY for 30).
struct Arguments {
  // Each call records the 4-byte input as its little-endian bytes, so the default 0x11 shows up as
  // in=11000000 in the expected call lines.
  std::u16string xml_in = u"<In/>";
  platform::Variant in{ULONG{0x11}};
  platform::Variant out{LONG{0}};
};

Arguments ArgumentsFor(DWORD code) {
  Arguments a;
  // The eight bytes reach the library reversed: 0x0102030405060708 is recorded as
  // in=0807060504030201 in row 28.
  if (code == QRMHAL_CC_SET_LCD_COLORS) a.in = platform::Variant(LONGLONG{0x0102030405060708});
  if (code == QRMHAL_CC_WRITE_TO_LCD || code == QRMHAL_CC_PASS_THROUGH) {
    const BYTE bytes[] = {0xAB, 0xCD};
    a.in = platform::Variant::from_bytes(bytes);
  }
  // Three words for the pass-through: the first, 1, asks for an output buffer, and the third,
  // 0x10, sizes it at 16 bytes (out=16 in the record). The output starts empty so that the service
  // can place an array there.
  if (code == QRMHAL_CC_PASS_THROUGH) {
    a.xml_in = u"0x00000001 0x00000000 0x00000010 ";
    a.out = platform::Variant();
  }
  return a;
}

// The opened object's calls all carry handle 1234, from the open reply 3412000000000000 read as
// little-endian 0x1234.
std::string Call(const std::string& word, const std::string& rest) {
  return "Control word=" + word + " handle=1234 " + rest;
}

class ControlTableTest : public FaultLldTest {
 protected:
  // An object opened on handle 0x1234, with the record and log emptied.
  platform::ComPtr<IQRMHAL> OpenedObject() {
    platform::ComPtr<IQRMHAL> object = CreateScannerObject();
    EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
    TakeCalls();
    log_.Take();
    return object;
  }
  // The log lines without the standard-code line every word writes.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines = log_.Take();
    // rfind at position 0 acts as a starts-with test. Only the standard-code line is dropped, so
    // any other line a code writes is still compared.
    std::erase_if(lines, [](const std::string& line) { return line.rfind("4.Data|STANDARD CONTROL CODE", 0) == 0; });
    return lines;
  }

  LogCapture log_;
};

// An empty call or line means the code must produce no library call or no log line at all, not
// merely an unchecked one.
struct Row {
  DWORD code;
  HRESULT hr;
  std::string call;  // the library call, "" for none
  std::string line;  // the log line, "" for none
};

TEST_F(ControlTableTest, EveryCodeWhenTheLibrarySucceeds) {
  Script({kOpenLine, "* out=05000000 xml=<R/>"});
  const std::string none = "xml_in=null xml_out=0 in=null out=null";
  const std::string xml_out = "xml_in=null xml_out=1 in=null out=null";
  const std::string xml_both = "xml_in=<In/> xml_out=1 in=null out=null";
  // Row 0 goes to handle 0 because listing scanners needs no opened device. Row 14 calls nothing
  // because the object is already open.
  const Row rows[] = {
      {0, S_OK, "Control word=0x20000003 handle=0 " + xml_out, "4.Data|QRMHAL_CC_GET_SCANNERS: \"<R/>\""},
      {1, S_OK, "", ""},
      {2, S_OK, "", ""},
      {3, S_OK, Call("0x88000008", "xml_in=null xml_out=0 in=null out=4"), "4.Data|QRMHAL_CC_STATUS: \"5\""},
      {4, S_OK, Call("0xA0000009", xml_out), "4.Data|QRMHAL_CC_INFO: \"<R/>\""},
      {5, S_OK, Call("0xC800000A", "xml_in=<In/> xml_out=0 in=null out=4"), "4.Data|QRMHAL_CC_POLL_SENSOR: \"5\""},
      {6, S_OK, Call("0xA000000B", xml_out), "4.Data|QRMHAL_CC_GET_SUPPORTED: \"<R/>\""},
      {7, S_OK, Call("0xA000000C", xml_out), "4.Data|QRMHAL_CC_GET_CURRENT: \"<R/>\""},
      {8, S_OK, Call("0xC000000D", xml_both), "4.Data|QRMHAL_CC_SET_CURRENT: \"<R/>\""},
      {9, S_OK, Call("0xA000000E", xml_out), "4.Data|QRMHAL_CC_RESET_SETTINGS: \"<R/>\""},
      {10, S_OK, Call("0x8000000F", none), "4.Data|QRMHAL_CC_RESET_HARDWARE: \"" + kOkReply + "\""},
      {11, S_OK, Call("0x80000010", none), "4.Data|QRMHAL_CC_CANCEL_OPERATION"},
      {12, S_OK, Call("0xA0000011", xml_out), "4.Data|QRMHAL_CC_GET_FIRMWARE_VERSION: \"<R/>\""},
      {13, S_OK, Call("0xD0000012", xml_both), "4.Data|QRMHAL_CC_WRITE_FIRMWARE: \"<R/>\""},
      {14, S_OK, "", ""},  // already open: nothing is called
      {15, S_OK, Call("0x80000005", none), "4|Attempting to close the scanner: " + platform::to_utf8(kFaultPath)},
      // Without an apartment the ring cannot be made.
      {16, CO_E_NOTINITIALIZED, "", ""},
      {17, S_OK, "", ""},
      {18, S_OK, Call("0xD0000016", "xml_in=<In/> xml_out=1 in=11000000 out=null"),
       "4.Data|QRMHAL_CC_CONTROL: \"<R/>\""},
      {19, S_OK, Call("0xD0000017", "xml_in=<In/> xml_out=1 in=11000000 out=null"),
       "4.Data|QRMHAL_CC_RESET_SCANNER_COUNTER: \"<R/>\""},
      {20, E_INVALIDARG, "", "1|QRMHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"<In/>\""},
      {21, E_INVALIDARG, "", "1|QRMHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"<In/>\""},
      {22, S_OK, Call("0x8000001E", none), "4.Data|QRMHAL_CC_22: \"" + kOkReply + "\""},
      {23, S_OK, Call("0xA000001A", xml_out), "4.Data|QRMHAL_CC_START_CALIBRATION: \"<R/>\""},
      {24, S_OK, Call("0xB8000019", "xml_in=null xml_out=1 in=11000000 out=4"),
       "4.Data|QRMHAL_CC_GET_CALIBRATION_STATUS: \"<R/>\""},
      {25, S_OK, Call("0xA0000020", xml_out), "4.Data|QRMHAL_CC_START_CLEANING: \"<R/>\""},
      {26, S_OK, Call("0xB800001F", "xml_in=null xml_out=1 in=11000000 out=4"),
       "4.Data|QRMHAL_CC_GET_CLEANING_STATUS: \"<R/>\""},
      {27, S_OK, Call("0x80000021", none), "4.Data|QRMHAL_CC_LCD_SPLASH: \"" + kOkReply + "\""},
      {28, S_OK, Call("0x90000022", "xml_in=null xml_out=0 in=0807060504030201 out=null"),
       "4.Data|QRMHAL_CC_SET_LCD_COLORS: \"" + kOkReply + "\""},
      {29, S_OK, Call("0x90000023", "xml_in=null xml_out=0 in=ABCD out=null"),
       "4.Data|QRMHAL_CC_WRITE_TO_LCD: \"" + kOkReply + "\""},
      {30, S_OK, Call("0xE0000024", "xml_in=0x00000001 0x00000000 0x00000010  xml_out=1 in=ABCD out=16"),
       "4.Data|QRMHAL_CC_PASS_THROUGH: \"" + kOkReply + "\""},
      {31, S_OK, Call("0xC8000013", "xml_in=<In/> xml_out=0 in=null out=4"), "4.Data|QRMHAL_CC_POLL_BUTTON: \"5\""},
      {32, S_OK, Call("0xA000001B", xml_out), "4.Data|QRMHAL_CC_POLL_BUTTONS: \"<R/>\""},
      {33, S_OK, "", ""},
      {34, S_OK, "", ""},
      {35, S_OK, "", ""},
  };
  // Each row checks four things: the result, the exact recorded call, the log lines, and what
  // comes back in the outputs.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    platform::ComPtr<IQRMHAL> object = OpenedObject();
    Arguments a = ArgumentsFor(row.code);
    const ControlCall call =
        CallControl(object.get(), static_cast<LONG>(row.code), a.xml_in.c_str(), a.in.get(), a.out.get());
    EXPECT_EQ(call.hr, row.hr);
    EXPECT_EQ(TakeCalls(), row.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.call});
    EXPECT_EQ(Lines(), row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
    // What comes back: the XML output, the 4-byte value, the array.
    const bool gives_xml = row.call.find("xml_out=1") != std::string::npos;
    EXPECT_EQ(call.xml_out.view(), gives_xml ? u"<R/>" : u"");
    // These codes write a 4-byte value. The script's out=05000000 is little-endian 5, and the
    // output keeps its VT_I4 type.
    if (row.code == 3 || row.code == 5 || row.code == 24 || row.code == 26 || row.code == 31) {
      EXPECT_EQ(a.out.type(), VT_I4);
      EXPECT_EQ(a.out.get()->lVal, 5);
    }
    if (row.code == QRMHAL_CC_PASS_THROUGH) {
      ASSERT_EQ(a.out.type(), VT_ARRAY | VT_UI1);
      // The array is cut to the 4 bytes the library returned, although the pass-through text asked
      // for 16.
      EXPECT_EQ(a.out.get()->parray->rgsabound[0].cElements, 4u);  // the size the library reported
    }
  }
  // Codes past the table succeed without a call and log only the standard-code line with the code
  // in two hex digits; for example, code 36 gives "CC: 0x24".
  for (DWORD code = 36; code <= 255; ++code) {
    platform::ComPtr<IQRMHAL> object = OpenedObject();
    EXPECT_EQ(CallControl(object.get(), static_cast<LONG>(code)).hr, S_OK) << code;
    EXPECT_TRUE(TakeCalls().empty()) << code;
    char line[96];
    std::snprintf(line, sizeof line, "4.Data|STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x00, Value: 0x0000", code);
    EXPECT_EQ(log_.Take(), std::vector<std::string>{line}) << code;
  }
}

TEST_F(ControlTableTest, EveryLibraryCodeWhenTheLibraryFails) {
  Script({kOpenLine, "* error=32774 out=05000000 xml=<R/>"});
  // These are exactly the success table's rows with a library call, minus 15. The close is checked
  // on its own after the loop.
  const DWORD library_codes[] = {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 18,
                                 19, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  for (const DWORD code : library_codes) {
    SCOPED_TRACE(code);
    platform::ComPtr<IQRMHAL> object = OpenedObject();
    Arguments a = ArgumentsFor(code);
    const ControlCall call =
        CallControl(object.get(), static_cast<LONG>(code), a.xml_in.c_str(), a.in.get(), a.out.get());
    EXPECT_EQ(call.hr, QRMHAL_LLD_FAILED);
    EXPECT_EQ(TakeCalls().size(), 1u);
    const std::vector<std::string> lines = Lines();
    if (code == QRMHAL_CC_CONTROL) {
      EXPECT_TRUE(lines.empty());  // the lamp logs nothing on failure
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // Twelve characters cover "1|" plus "QRMHAL_CC_", so every failure line must be an
      // error-level line naming a control code.
      EXPECT_EQ(lines[0].substr(0, 12), "1|QRMHAL_CC_");
      EXPECT_NE(lines[0].find(" Failed: \"" + kFailReply + "\""), std::string::npos) << lines[0];
    }
    // Only the sensor poll hands the reply back.
    EXPECT_EQ(platform::to_utf8(call.xml_out.view()),
              code == QRMHAL_CC_POLL_SENSOR ? kFailReply : (call.xml_out.is_null() ? "" : "<R/>"));
  }
  // The close of code 15 failing answers E_FAIL.
  platform::ComPtr<IQRMHAL> object = OpenedObject();
  // A failing disconnect still forgets the device: the object is no longer opened, and the result
  // is E_FAIL.
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_CLOSE).hr, E_FAIL);
  EXPECT_EQ(Lines().back(), "1|Failed to disconnect scanner");
  EXPECT_FALSE(ScannerOf(object.get())->IsOpened());
}

// Error 32776 maps to QRMHAL_BUSY only for the open and for setting current settings; reading them
// gives QRMHAL_LLD_FAILED. Error 32768 gives E_FAIL for the open.
TEST_F(ControlTableTest, BusyAnswers170OnlyForSettingsAndOpen) {
  Script({"* error=32776"});
  platform::ComPtr<IQRMHAL> object = CreateScannerObject();
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, QRMHAL_BUSY);
  // The log shows the failed open going through loading the library, then the connect attempt,
  // then the connect failure.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"4|Attempting to load LLD named MK900LD.dll",
                                               "4|Attempting to connect to scanner: " + platform::to_utf8(kFaultPath),
                                               "1|Failed connecting to scanner: " + platform::to_utf8(kFaultPath)}));
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_SET_CURRENT, u"<Scanner/>").hr, QRMHAL_BUSY);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_GET_CURRENT).hr, QRMHAL_LLD_FAILED);
  Script({"* error=32768"});
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, E_FAIL);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_SET_CURRENT, u"<Scanner/>").hr, QRMHAL_LLD_FAILED);
}

TEST_F(ControlTableTest, NonStandardWordAndNullPointers) {
  platform::ComPtr<IQRMHAL> object = OpenedObject();
  platform::Variant in;
  platform::Variant out;
  BSTR xml = nullptr;
  for (const LONG word :
       {static_cast<LONG>(0x80000007), static_cast<LONG>(0xFFFFFFFF), static_cast<LONG>(0x8000000E)}) {
    // Words outside the standard form are refused as not implemented, but only after every pointer
    // has been checked.
    EXPECT_EQ(object->Control(word, nullptr, &xml, in.get(), out.get()), E_NOTIMPL);
    // A null pointer is tested first.
    EXPECT_EQ(object->Control(word, nullptr, &xml, nullptr, out.get()), E_FAIL);
  }
  // A null XML output pointer or a null output variant fails with E_FAIL before any call or log
  // line.
  EXPECT_EQ(object->Control(QRMHAL_CC_GET_CURRENT, nullptr, nullptr, in.get(), out.get()), E_FAIL);
  EXPECT_EQ(object->Control(QRMHAL_CC_GET_CURRENT, nullptr, &xml, in.get(), nullptr), E_FAIL);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(log_.Take().empty());
  // Value and flags are only logged: the word reaches code 14 (open
  // already) but only the whole word 14 reaps first.
  const int reaps = module_.reaps();
  // The word 0x7F12340E splits into flags 0x7F (top byte), value 0x1234 (middle bytes) and code
  // 0x0E (low byte), which is 14, the open.
  EXPECT_EQ(CallControl(object.get(), 0x7F12340E).hr, S_OK);
  EXPECT_EQ(log_.Take(),
            std::vector<std::string>{"4.Data|STANDARD CONTROL CODE: CC: 0x0E, Flags: 0x7F, Value: 0x1234"});
  // The open reached through the composite word does not reap dead clients; the next lines show
  // that a plain word 14 reaps exactly once.
  EXPECT_EQ(module_.reaps(), reaps);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  EXPECT_EQ(module_.reaps(), reaps + 1);
}

}  // namespace
}  // namespace servicetest
