// Control codes with their own rules: the output types of codes 3, 24 and
// 26, the pass-through array, the client's mappings and their owner, the
// open and close, the process id and polling switches.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pass_through_words.h"
#include "platform/caller_identity.h"
#include "platform/file_mapping.h"
#include "platform/process.h"
#include "platform/wide_string.h"
#include "service/scan_state.h"
#include "service/testing/log_capture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

class ControlCodesTest : public FaultLldTest {
 protected:
  void SetUp() override {
    FaultLldTest::SetUp();
    Script({"0x48000004 out=3412000000000000", "* out=05000000 xml=<R/>"});
    object_ = CreateScannerObject();
    ASSERT_TRUE(object_);
  }
  ControlCall Control(LONG code, const char16_t* xml, VARIANT* in, VARIANT* out) {
    return CallControl(object_.get(), code, xml, in, out);
  }
  ControlCall Open() { return CallControl(object_.get(), QRMHAL_CC_OPEN); }

  LogCapture log_;
  platform::ComPtr<IQRMHAL> object_;
};

TEST_F(ControlCodesTest, ValueOutputsThatWouldOverwriteOwnedDataAreRefused) {
  ASSERT_EQ(Open().hr, S_OK);
  TakeCalls();
  for (const LONG code : {QRMHAL_CC_STATUS, QRMHAL_CC_GET_CALIBRATION_STATUS, QRMHAL_CC_GET_CLEANING_STATUS}) {
    platform::Variant in{ULONG{1}};
    platform::Variant out{std::u16string_view(u"owned text")};
    EXPECT_EQ(Control(code, nullptr, in.get(), out.get()).hr, E_INVALIDARG) << code;
    ASSERT_EQ(out.type(), VT_BSTR);
    EXPECT_EQ(platform::bstr_view(out.get()->bstrVal), u"owned text");
  }
  EXPECT_TRUE(TakeCalls().empty());
  // The kinds that own nothing are written; the type stays.
  for (const VARTYPE type : {VT_EMPTY, VT_I4, VT_UI4, VT_I8}) {
    platform::Variant in{ULONG{1}};
    platform::Variant out;
    out.get()->vt = type;
    EXPECT_EQ(Control(QRMHAL_CC_STATUS, nullptr, in.get(), out.get()).hr, S_OK) << type;
    EXPECT_EQ(out.type(), type);
    EXPECT_EQ(out.get()->lVal, 5);
  }
  // The sensor and button polls take only VT_I4 and VT_UI4.
  platform::Variant in;
  platform::Variant empty;
  EXPECT_EQ(Control(QRMHAL_CC_POLL_SENSOR, u"/x", in.get(), empty.get()).hr, E_INVALIDARG);
  EXPECT_EQ(Control(QRMHAL_CC_POLL_BUTTON, u"/x", in.get(), empty.get()).hr, E_INVALIDARG);
  EXPECT_EQ(TakeCalls().size(), 4u);
}

TEST_F(ControlCodesTest, StatusOfAScannerThatIsNotOpen) {
  platform::Variant in;
  platform::Variant out{LONG{-1}};
  log_.Take();
  EXPECT_EQ(Control(QRMHAL_CC_STATUS, nullptr, in.get(), out.get()).hr, E_FAIL);
  EXPECT_EQ(out.get()->lVal, 0);
  EXPECT_TRUE(TakeCalls().empty());
  const std::vector<std::string> lines = log_.Take();
  EXPECT_EQ(lines.back(), "1|QRMHAL_CC_STATUS: Scanner is not opened");
}

TEST_F(ControlCodesTest, InputTypesAreCheckedBeforeTheCall) {
  struct Case {
    LONG code;
    VARTYPE wrong;
  };
  const Case cases[] = {{QRMHAL_CC_CONTROL, VT_I4},
                        {QRMHAL_CC_RESET_SCANNER_COUNTER, VT_I4},
                        {QRMHAL_CC_GET_CALIBRATION_STATUS, VT_EMPTY},
                        {QRMHAL_CC_GET_CLEANING_STATUS, VT_I8},
                        {QRMHAL_CC_SET_LCD_COLORS, VT_UI4},
                        {QRMHAL_CC_WRITE_TO_LCD, VT_UI4},
                        {QRMHAL_CC_PASS_THROUGH, VT_UI4},
                        {QRMHAL_CC_DISABLE_BUTTON_THREAD, VT_I4},
                        {QRMHAL_CC_SET_PROCESS_ID, VT_I4}};
  for (const Case& c : cases) {
    platform::Variant in;
    in.get()->vt = c.wrong;
    platform::Variant out{LONG{0}};
    EXPECT_EQ(Control(c.code, u"0x00000001 0x00000000 0x00000004 ", in.get(), out.get()).hr, E_FAIL) << c.code;
  }
  // A byte array needs lower bound 0.
  const BYTE bytes[] = {1, 2};
  platform::Variant array = platform::Variant::from_bytes(bytes);
  array.get()->parray->rgsabound[0].lLbound = 1;
  platform::Variant out{LONG{0}};
  EXPECT_EQ(Control(QRMHAL_CC_WRITE_TO_LCD, nullptr, array.get(), out.get()).hr, E_FAIL);
  EXPECT_TRUE(TakeCalls().empty());
  const std::vector<std::string> lines = log_.Take();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "1|QRMHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id"),
      lines.end());
  EXPECT_EQ(lines.back(), "4.Data|STANDARD CONTROL CODE: CC: 0x1D, Flags: 0x00, Value: 0x0000");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1|QRMHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id"),
            lines.end());
}

TEST_F(ControlCodesTest, PassThroughArray) {
  const BYTE bytes[] = {9};
  platform::Variant in = platform::Variant::from_bytes(bytes);
  {
    // An array the service would have to allocate past what can reach the
    // client: refused before anything is allocated or called, and the old
    // contents stay.
    platform::Variant out{std::u16string_view(u"old")};
    EXPECT_EQ(Control(QRMHAL_CC_PASS_THROUGH, u"0x00000001 0x00000000 0x7FFFFFFF ", in.get(), out.get()).hr,
              E_OUTOFMEMORY);
    EXPECT_EQ(out.type(), VT_BSTR);
    EXPECT_TRUE(TakeCalls().empty());
  }
  {
    // The old BSTR is freed (the leak check would see it) and a 256-byte
    // array comes back, also when the library fails.
    Script({"* error=32778"});
    platform::Variant out{std::u16string_view(u"old")};
    EXPECT_EQ(Control(QRMHAL_CC_PASS_THROUGH, u"0x00000001 0x00000000 0x00000100 ", in.get(), out.get()).hr,
              QRMHAL_LLD_FAILED);
    ASSERT_EQ(out.type(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(out.get()->parray->rgsabound[0].cElements, 256u);
  }
  {
    // A library that reports more than the array holds does not grow it.
    Script({"* size=4096"});
    platform::Variant out;
    EXPECT_EQ(Control(QRMHAL_CC_PASS_THROUGH, u"0x00000001 0x00000000 0x00000100 ", in.get(), out.get()).hr, S_OK);
    EXPECT_EQ(out.get()->parray->rgsabound[0].cElements, 256u);
  }
  {
    // First number other than 1: no output buffer; fewer than three: 12.
    platform::Variant out{LONG{3}};
    EXPECT_EQ(Control(QRMHAL_CC_PASS_THROUGH, u"0x00000002 0x00000000 0x00000100", in.get(), out.get()).hr, S_OK);
    EXPECT_EQ(out.type(), VT_I4);
    EXPECT_EQ(Control(QRMHAL_CC_PASS_THROUGH, u"0x00000001 0x00000000", in.get(), out.get()).hr, QRMHAL_LLD_FAILED);
    EXPECT_EQ(Control(QRMHAL_CC_PASS_THROUGH, nullptr, in.get(), out.get()).hr, QRMHAL_LLD_FAILED);
  }
  TakeCalls();
}

TEST(PassThroughWordsTest, ReadsAsSwscanfDoes) {
  struct Case {
    std::u16string text;
    int count;
    std::array<DWORD, 3> values;
  };
  const Case cases[] = {
      {u"0x00000001 0x00000002 0x00000003 ", 3, {1, 2, 3}},
      {u"0x1 0x2 0x3", 3, {1, 2, 3}},
      {u"0xffffffff\t\n0xA   0xb<Rest/>", 3, {0xFFFFFFFF, 0xA, 0xB}},
      {u"0x1 0x2", 2, {1, 2, 0}},
      {u"0x1 0X2 0x3", 1, {1, 0, 0}},                   // the literal is "0x"
      {u" 0x1 0x2 0x3", 0, {0, 0, 0}},                  // no blank before the first "0x" in the format
      {u"0x 5 0x6 0x7", 3, {5, 6, 7}},                  // blanks before the digits are skipped
      {u"0x123456789 0x1 0x2", 1, {0x12345678, 0, 0}},  // 8 digits, then "9" is no "0x"
      {u"0x1 0x", 1, {1, 0, 0}},
      {std::u16string(u"0x1 0x2\0 0x3", 12), 2, {1, 2, 0}},  // the text ends at a NUL
      {u"", 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PassThroughWords words = ParsePassThroughWords(c.text);
    EXPECT_EQ(words.count, c.count) << platform::to_utf8(c.text);
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(words.values[i], c.values[i]) << platform::to_utf8(c.text);
  }
}

// A Parameters document for a mapping.
std::u16string Parameters(const std::string& name, bool with_size = true) {
  return u"<Parameters><MMFName>" + platform::to_utf16(name) + u"</MMFName>" +
         (with_size ? u"<ReqSize>4096</ReqSize>" : u"") + u"</Parameters>";
}

TEST_F(ControlCodesTest, ClientMappingsAreHeldOnlyForTheirOwner) {
  platform::FileMapping first = platform::FileMapping::create("client.raster", 4096);
  platform::FileMapping second = platform::FileMapping::create("client.meta", 4096);
  ASSERT_TRUE(first && second);
  platform::Variant in;
  platform::Variant out;
  auto control = [&](LONG code, const std::u16string& xml) {
    return Control(code, xml.c_str(), in.get(), out.get()).hr;
  };
  log_.Take();

  // Another user's client names this user's mapping: refused.
  platform::CallerIdentity other = platform::own_identity();
  other.user_id += 1;
  {
    platform::ScopedCallerIdentity caller(other);
    EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("client.raster")), E_ACCESSDENIED);
  }
  EXPECT_EQ(log_.Take().back(),
            "1|QRMHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"client.raster\", Result=0x80070005");
  EXPECT_EQ(control(QRMHAL_CC_RELEASEVBUFF, Parameters("client.raster", false)), QRMHAL_E_BUFFER_NOT_FOUND);

  // The owner's own client: held once.
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("client.raster")), S_OK);
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("client.raster")), QRMHAL_E_BUFFER_EXISTS);
  EXPECT_EQ(log_.Take().back(), "1|QRMHAL_CC_ALLOCATEVBUFF VBuffer already exists: \"client.raster\"");
  EXPECT_EQ(control(QRMHAL_CC_RELEASEVBUFF, Parameters("client.raster", false)), S_OK);
  EXPECT_EQ(control(QRMHAL_CC_RELEASEVBUFF, Parameters("client.raster", false)), QRMHAL_E_BUFFER_NOT_FOUND);
  EXPECT_EQ(log_.Take().back(), "1|QRMHAL_CC_RELEASEVBUFF VBuffer not found: \"client.raster\"");

  // A mapping that does not exist; documents that do not parse.
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("missing")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(log_.Take().back(), "1|QRMHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"missing\", Result=0x80070002");
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("client.raster", false)), E_INVALIDARG);
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, u"<Parameters><MMFName>x</MMFName><ReqSize>-1</ReqSize></Parameters>"),
            E_INVALIDARG);
  EXPECT_EQ(Control(QRMHAL_CC_ALLOCATEVBUFF, nullptr, in.get(), out.get()).hr, E_INVALIDARG);
  EXPECT_EQ(log_.Take().back(), "1|QRMHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"NULL\"");
  EXPECT_EQ(control(QRMHAL_CC_RELEASEVBUFF, u"<Parameters>"), E_INVALIDARG);
  EXPECT_EQ(log_.Take().back(), "1|QRMHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"<Parameters>\"");

  // Two mappings still held when the object goes are closed and logged.
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("client.raster")), S_OK);
  EXPECT_EQ(control(QRMHAL_CC_ALLOCATEVBUFF, Parameters("client.meta")), S_OK);
  log_.Take();
  object_.reset();
  const std::vector<std::string> lines = log_.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "4|Closing orphaned MMFile: client.meta"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "4|Closing orphaned MMFile: client.raster"), lines.end());
  EXPECT_TRUE(TakeCalls().empty());  // never opened: nothing to close
}

TEST_F(ControlCodesTest, OpenAndClose) {
  // Close of a scanner never opened calls nothing.
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_TRUE(TakeCalls().empty());
  // A second open keeps the first device and lock.
  ASSERT_EQ(Open().hr, S_OK);
  LONG status = 0;
  ASSERT_EQ(object_->LockScanner(42, &status, 0), S_OK);
  EXPECT_EQ(Open().hr, S_OK);
  EXPECT_EQ(TakeCalls().size(), 2u);  // one open, one lock
  EXPECT_TRUE(ScannerOf(object_.get())->IsLocked());
  // A failing unlock alone leaves close's answer S_OK.
  Script({"0x80000002 error=32775"});
  EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"Control word=0x80000002 handle=1234 xml_in=null xml_out=0 in=null out=null",
                                      "Control word=0x80000005 handle=1234 xml_in=null xml_out=0 in=null out=null"}));
  const std::vector<std::string> lines = log_.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1|Failed to unlock scanner"), lines.end());
  EXPECT_FALSE(ScannerOf(object_.get())->IsOpened());
  EXPECT_FALSE(ScannerOf(object_.get())->IsLocked());
}

// A close the library refuses because the handle is in use leaves the
// object as it was, so that a later close still reaches the device object;
// any other refusal forgets the handle.
TEST_F(ControlCodesTest, CloseKeepsTheHandleOnlyWhileTheLibrarySaysItIsInUse) {
  const struct {
    const char* refusal;
    bool opened, locked;
  } cases[] = {
      {"0x80000005 error=32776", true, false},
      {"0x80000002 error=32776", true, true},
      {"0x80000005 error=32771", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    object_ = CreateScannerObject();
    Script({"0x48000004 out=3412000000000000", c.refusal, "* out=05000000 xml=<R/>"});
    ASSERT_EQ(Open().hr, S_OK);
    LONG status = 0;
    ASSERT_EQ(object_->LockScanner(42, &status, 0), S_OK);
    EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_CLOSE).hr, E_FAIL);
    EXPECT_EQ(ScannerOf(object_.get())->IsOpened(), c.opened);
    EXPECT_EQ(ScannerOf(object_.get())->IsLocked(), c.locked);
    if (!c.opened) continue;
    // Once the library takes it, the close goes to the same device object.
    Script({});
    TakeCalls();
    EXPECT_EQ(CallControl(object_.get(), QRMHAL_CC_CLOSE).hr, S_OK);
    EXPECT_EQ(TakeCalls().back(), "Control word=0x80000005 handle=1234 xml_in=null xml_out=0 in=null out=null");
    EXPECT_FALSE(ScannerOf(object_.get())->IsOpened());
  }
}

TEST_F(ControlCodesTest, ScanStateBelongsToTheObjectThatSetIt) {
  // Owner ids of live processes, so that no reap takes the objects.
  const LONG self = static_cast<LONG>(platform::current_process_id());
  const LONG parent = static_cast<LONG>(getppid());
  platform::ComPtr<IQRMHAL> other = CreateScannerObject();
  ASSERT_EQ(Open().hr, S_OK);
  LONG status = 0;
  ASSERT_EQ(object_->LockScanner(self, &status, 0), S_OK);
  ScanState::Instance().Set(ScannerOf(object_.get()), self);
  TakeCalls();
  // Every open is refused without a call, the owner's own included.
  EXPECT_EQ(CallControl(other.get(), QRMHAL_CC_OPEN).hr, QRMHAL_BUSY);
  EXPECT_EQ(Open().hr, QRMHAL_BUSY);
  EXPECT_TRUE(TakeCalls().empty());
  // Another object's unlock and close do not clear it, and a changed
  // owner process id does not keep it.
  ASSERT_EQ(other->LockScanner(self, &status, 0), S_OK);
  EXPECT_EQ(other->UnlockScanner(&status), S_OK);
  EXPECT_EQ(CallControl(other.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  EXPECT_TRUE(ScanState::Instance().InProgress());
  platform::Variant pid{static_cast<ULONG>(parent)};
  platform::Variant out;
  EXPECT_EQ(Control(QRMHAL_CC_SET_PROCESS_ID, nullptr, pid.get(), out.get()).hr, S_OK);
  EXPECT_EQ(ScannerOf(object_.get())->GetOwnerPID(), parent);
  EXPECT_EQ(object_->UnlockScanner(&status), S_OK);
  EXPECT_FALSE(ScanState::Instance().InProgress());
  EXPECT_EQ(CallControl(other.get(), QRMHAL_CC_OPEN).hr, S_OK);
}

TEST_F(ControlCodesTest, PollingSwitchesReachTheModule) {
  platform::Variant pid{ULONG{77}};
  platform::Variant out;
  EXPECT_EQ(Control(QRMHAL_CC_DISABLE_BUTTON_THREAD, nullptr, pid.get(), out.get()).hr, S_OK);
  IQRMHALScannerBase* scanner = ScannerOf(object_.get());
  EXPECT_EQ(module_.polling_off(), (std::vector<std::pair<IQRMHALScannerBase*, LONG>>{{scanner, 77}}));
  EXPECT_EQ(Control(QRMHAL_CC_ENABLE_BUTTON_THREAD, nullptr, pid.get(), out.get()).hr, S_OK);
  EXPECT_TRUE(module_.polling_off().empty());
  EXPECT_TRUE(TakeCalls().empty());
}

}  // namespace
}  // namespace servicetest
