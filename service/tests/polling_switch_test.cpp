// The module's polling switches and reap, with the service's own scanner
// and in-process COM objects of the scanner class as its clients, and the
// trace lines of its runtime.
#include <gtest/gtest.h>

#include "helper_process.h"
#include "platform/console_control.h"
#include "platform/testing/temp_root.h"
#include "platform/variant.h"
#include "service/qrmhal_service_module.h"
#include "service/testing/log_capture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

// The module as the service has it, with its own scanner (without a
// library in the test root).
class TestModule final : public CQRMHALServiceModuleT<CQRMHALScanner> {
 public:
  TestModule() : CLogClientSet(u"HAL Service Module") {
    m_strSymbolicName = kFaultPath;
    SetHALScannerModule(this);
    CreateButtonScanner(false);
  }
  ~TestModule() override {
    DestroyButtonScanner();
    SetHALScannerModule(nullptr);
  }
  bool Polling() const { return m_pButtonScanner->PollingEnabled(); }
  size_t LiveScanners() {
    std::lock_guard lock(m_csScanners);
    return m_lstScanners.size();
  }
};

HRESULT GiveProcessId(IQRMHAL* object, pid_t pid) {
  platform::Variant in{static_cast<ULONG>(pid)};
  platform::Variant out;
  return CallControl(object, QRMHAL_CC_SET_PROCESS_ID, nullptr, in.get(), out.get()).hr;
}

HRESULT SwitchPollingOff(IQRMHAL* object, pid_t pid) {
  platform::Variant in{static_cast<ULONG>(pid)};
  platform::Variant out;
  return CallControl(object, QRMHAL_CC_DISABLE_BUTTON_THREAD, nullptr, in.get(), out.get()).hr;
}

using PollingSwitches = platform::testing::RootTest;

// Two clients switch polling off; it stays off until the last of them
// switched it on again or its process ended and the reap took its scanner.
TEST_F(PollingSwitches, PollingStaysOffWhileAnyClientThatSwitchedItOffLives) {
  TestModule module;
  HelperProcess first;
  HelperProcess second;
  platform::ComPtr<IQRMHAL> one = CreateScannerObject();
  platform::ComPtr<IQRMHAL> two = CreateScannerObject();
  ASSERT_TRUE(one && two && first.pid() > 0 && second.pid() > 0);
  EXPECT_TRUE(module.Polling());
  ASSERT_EQ(GiveProcessId(one.get(), first.pid()), S_OK);
  EXPECT_EQ(SwitchPollingOff(one.get(), first.pid()), S_OK);
  EXPECT_EQ(SwitchPollingOff(two.get(), second.pid()), S_OK);
  EXPECT_EQ(SwitchPollingOff(two.get(), second.pid()), S_OK) << "a second time changes nothing";
  EXPECT_FALSE(module.Polling());

  first.Kill();
  module.ReapDeadClients();
  EXPECT_FALSE(module.Polling()) << "the second client still has it off";
  EXPECT_EQ(module.LiveScanners(), 1u);
  EXPECT_EQ(CallControl(two.get(), QRMHAL_CC_ENABLE_BUTTON_THREAD).hr, S_OK);
  EXPECT_TRUE(module.Polling());

  EXPECT_EQ(SwitchPollingOff(two.get(), second.pid()), S_OK);
  EXPECT_FALSE(module.Polling());
  two.reset();
  EXPECT_TRUE(module.Polling()) << "the object's release withdraws its switch";
}

// The reap takes the scanner of a client whose owner process ended, and
// with it that client's switch.
TEST_F(PollingSwitches, ReapOfADeadOwnerWithdrawsItsSwitch) {
  TestModule module;
  HelperProcess owner;
  platform::ComPtr<IQRMHAL> dead = CreateScannerObject();
  platform::ComPtr<IQRMHAL> alive = CreateScannerObject();
  ASSERT_TRUE(dead && alive && owner.pid() > 0);
  ASSERT_EQ(GiveProcessId(dead.get(), owner.pid()), S_OK);
  ASSERT_EQ(SwitchPollingOff(dead.get(), owner.pid()), S_OK);
  module.ReapDeadClients();
  EXPECT_EQ(module.LiveScanners(), 2u) << "its owner still lives, the other gave none";
  EXPECT_FALSE(module.Polling());

  owner.Kill();
  module.ReapDeadClients();
  EXPECT_EQ(module.LiveScanners(), 1u);
  EXPECT_TRUE(module.Polling());
  LONG status = 0;
  EXPECT_EQ(dead->UnlockScanner(&status), E_FAIL) << "its scanner is gone";
}

// The runtime's operations trace their parameters and results.
TEST_F(PollingSwitches, RuntimeOperationsTraceTheirCallsAndResults) {
  LogCapture log(u"MK900HAL", u"HAL Service Module");
  TestModule module;
  log.Take();
  module.HandlerEx(SERVICE_CONTROL_PAUSE, 0, nullptr);
  module.HandlerEx(SERVICE_CONTROL_HARDWAREPROFILECHANGE, 0, nullptr);
  module.ConsoleHandlerRoutine(CTRL_LOGOFF_EVENT);
  module.NotifyAllLLDs(0x8004);
  const std::vector<std::string> expected = {
      "4|CQRMHALServiceModuleT::HandlerEx Entered.",
      "4.Data|CQRMHALServiceModuleT::HandlerEx: DWORD dwOpcode = 0x00000002,  DWORD dwEventType = 0x00000000, "
      "LPVOID lpEventData = 0x00000000, LPVOID lpContext = 0x00000000",
      "4.Data|CQRMHALServiceModuleT::HandlerEx: rc = 0x00000000",
      "4|CQRMHALServiceModuleT::HandlerEx Exited: (0x00000000)",
      "4|CQRMHALServiceModuleT::HandlerEx Entered.",
      "4.Data|CQRMHALServiceModuleT::HandlerEx: DWORD dwOpcode = 0x0000000C,  DWORD dwEventType = 0x00000000, "
      "LPVOID lpEventData = 0x00000000, LPVOID lpContext = 0x00000000",
      "4.Data|CQRMHALServiceModuleT::HandlerEx: rc = 0x00000078",
      "4|CQRMHALServiceModuleT::HandlerEx Exited: (0x00000078)",
      "4|CQRMHALServiceModuleT::ConsoleHandlerRoutine Entered.",
      "4.Data|CQRMHALServiceModuleT::ConsoleHandlerRoutine: DWORD dwCtrlType = 0x00000005",
      "4.Data|CQRMHALServiceModuleT::ConsoleHandlerRoutine: rc = 0x00000001",
      "4|CQRMHALServiceModuleT::ConsoleHandlerRoutine Exited: (0x00000001)",
      "4|CQRMHALScannerServiceModule::NotifyAllLLDs Entered.",
      "4.Data|CQRMHALScannerServiceModule::NotifyAllLLDs: dwEventType = 0x8004",
      "4|CQRMHALScannerServiceModule::NotifyAllLLDs Exited.",
  };
  EXPECT_EQ(log.Take(), expected);
}

}  // namespace
}  // namespace servicetest
