// The scanner object out of process, through hal_test_host: results, output
// values and arrays reach the client exactly, and a call waiting in the
// host's apartment for the scanner lets another client's call run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal_host_fixture.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/variant.h"

namespace servicetest {
namespace {

// The bytes of a VT_ARRAY|VT_UI1 value; empty for anything else.
std::vector<BYTE> BytesOf(const platform::Variant& value) {
  const VARIANT* v = value.get();
  if (v->vt != (VT_ARRAY | VT_UI1) || v->parray == nullptr) return {};
  const auto* data = static_cast<const BYTE*>(v->parray->pvData);
  return {data, data + v->parray->rgsabound[0].cElements};
}

LONG OwnPid() { return static_cast<LONG>(platform::current_process_id()); }

// Positive results pass a plain success test: the client must see the very
// value, with the reply that comes with it.
TEST_F(HalHostTest, TwelveAnd170ReachTheClientExactly) {
  struct Case {
    LONG code;
    std::string script;
    HRESULT expected;
  };
  const Case cases[] = {
      {QRMHAL_CC_GET_CURRENT, "0xA000000C error=32775", QRMHAL_LLD_FAILED},
      {QRMHAL_CC_SET_CURRENT, "0xC000000D error=32780", QRMHAL_LLD_FAILED},
      {QRMHAL_CC_SET_CURRENT, "0xC000000D error=32776", QRMHAL_BUSY},
      {QRMHAL_CC_OPEN, "0x48000004 error=32776", QRMHAL_BUSY},
      {QRMHAL_CC_OPEN, "0x48000004 error=32768", E_FAIL},
      {QRMHAL_CC_GET_CURRENT, "0xA000000C xml=<Scanner/>", S_OK},
  };
  platform::ComPtr<IQRMHAL> object = CreateHostObject();
  ASSERT_TRUE(object);
  for (const Case& c : cases) {
    Script({c.script});
    EXPECT_EQ(CallControl(object.get(), c.code).hr, c.expected) << c.script;
  }

  // Code 5's failure hands back the driver's reply with the 12.
  Script({"0xC800000A error=32775"});
  platform::Variant in;
  platform::Variant out(LONG{9});
  const ControlCall sensor = CallControl(object.get(), QRMHAL_CC_POLL_SENSOR, u"/Sensors/Cover", in.get(), out.get());
  EXPECT_EQ(sensor.hr, QRMHAL_LLD_FAILED);
  EXPECT_NE(std::u16string(sensor.xml_out.view()).find(u"32775"), std::u16string::npos);

  Script({"0x90000001 error=32776"});
  LONG status = 5;
  EXPECT_EQ(object->LockScanner(OwnPid(), &status, 0), QRMHAL_BUSY);
  EXPECT_EQ(status, 0);
}

TEST_F(HalHostTest, PassThroughHandsBackTheArrayTheDriverFilled) {
  platform::ComPtr<IQRMHAL> object = CreateHostObject();
  ASSERT_TRUE(object);
  Script({"0xE0000024 out=0A0B0C"});
  TakeCalls();
  const BYTE request[] = {1, 2};
  platform::Variant in = platform::Variant::from_bytes(request);
  platform::Variant out;
  EXPECT_EQ(
      CallControl(object.get(), QRMHAL_CC_PASS_THROUGH, u"0x00000001 0x00000000 0x00000010 ", in.get(), out.get()).hr,
      S_OK);
  EXPECT_EQ(BytesOf(out), (std::vector<BYTE>{0x0A, 0x0B, 0x0C}));
  const std::vector<std::string> calls = TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("in=0102 out=16"), std::string::npos) << calls[0];
}

// Against the emulator: the status value and the array of a refused
// pass-through come back to the client.
TEST_F(EmulatorHostTest, StatusValueAndRefusedPassThroughArrayReachTheClient) {
  platform::ComPtr<IQRMHAL> object = CreateHostObject();
  ASSERT_TRUE(object);
  platform::Variant in;
  platform::Variant status(ULONG{77});
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_STATUS, nullptr, in.get(), status.get()).hr, E_FAIL);
  EXPECT_EQ(status.type(), VT_UI4);
  EXPECT_EQ(status.get()->ulVal, 0u);

  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_STATUS, nullptr, in.get(), status.get()).hr, S_OK);
  EXPECT_EQ(status.type(), VT_UI4);
  EXPECT_EQ(status.get()->ulVal, 1u);  // open
  LONG lock_status = 5;
  ASSERT_EQ(object->LockScanner(OwnPid(), &lock_status, 1000), S_OK);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_STATUS, nullptr, in.get(), status.get()).hr, S_OK);
  EXPECT_EQ(status.get()->ulVal, 2u);  // locked

  // The driver refuses the pass-through; the new array stays the caller's.
  const BYTE request[] = {0x55};
  platform::Variant bytes = platform::Variant::from_bytes(request);
  platform::Variant reply;
  EXPECT_EQ(
      CallControl(object.get(), QRMHAL_CC_PASS_THROUGH, u"0x00000001 0x00000000 0x00000100 ", bytes.get(), reply.get())
          .hr,
      QRMHAL_LLD_FAILED);
  EXPECT_EQ(BytesOf(reply).size(), 256u);

  EXPECT_EQ(object->UnlockScanner(&lock_status), S_OK);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_CLOSE).hr, S_OK);
}

// Two clients of one scanner. The second one's lock waits for the scanner's
// semaphore in the host's apartment; meanwhile the first one's unlock runs
// there, nested, and the waiting lock then takes the scanner. A lock that
// cannot wait long enough answers busy.
TEST_F(EmulatorHostTest, ALockWaitingForTheScannerLetsAnotherClientsUnlockRun) {
  platform::ComPtr<IQRMHAL> first = CreateHostObject();
  platform::ComPtr<IQRMHAL> second = CreateHostObject();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(CallControl(first.get(), QRMHAL_CC_OPEN).hr, S_OK);
  ASSERT_EQ(CallControl(second.get(), QRMHAL_CC_OPEN).hr, S_OK);
  LONG status = 5;
  ASSERT_EQ(first->LockScanner(OwnPid(), &status, 1000), S_OK);
  EXPECT_EQ(second->LockScanner(OwnPid(), &status, 200), QRMHAL_BUSY);

  HRESULT waited = E_UNEXPECTED;
  platform::Thread client;
  ASSERT_TRUE(client.start([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LONG own_status = 5;
    waited = second->LockScanner(OwnPid(), &own_status, 30000);
    CoUninitialize();
    return DWORD{0};
  }));
  platform::sleep_ms(300);  // the second lock is waiting by now
  EXPECT_EQ(first->UnlockScanner(&status), S_OK);
  ASSERT_EQ(client.join(40000), WAIT_OBJECT_0);
  EXPECT_EQ(waited, S_OK);
  EXPECT_EQ(second->UnlockScanner(&status), S_OK);
}

}  // namespace
}  // namespace servicetest
