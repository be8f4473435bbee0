// One client object used from two threads against the running service: a
// close sent while the object's lock waits for the scanner that another
// client holds waits for that lock instead of running inside it in the
// service, and then closes what the lock took. Nobody is locked out
// afterwards: mk900-scan scans a page and a press is announced.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "inproc_fixture.h"
#include "platform/com.h"
#include "platform/process.h"
#include "platform/testing/program_run.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "scanner_inproc.h"
#include "service/testing/log_capture.h"

namespace inproctest {
namespace {

constexpr int kWaitMs = 30000;

using CloseDuringLock = InProcServiceTest;

TEST_F(CloseDuringLock, WaitsForTheLockAndLocksNobodyOut) {
  platform::Event announced = LauncherFunctionEvent(3);
  servicetest::LogCapture log(u"MK900IPHAL", CQRMHALScannerInProc::kFeature);
  const LONG self = static_cast<LONG>(platform::current_process_id());
  const std::u16string open = OpenRequest();
  const auto holder = NewClient();
  const auto client = NewClient();
  ASSERT_EQ(CallControl(*holder.get(), QRMHAL_CC_OPEN, open.c_str()).hr, S_OK);
  ASSERT_EQ(CallControl(*client.get(), QRMHAL_CC_OPEN, open.c_str()).hr, S_OK);
  LONG status = 0;
  ASSERT_EQ(holder->LockScanner(self, &status, 5000), S_OK);

  const auto on_own_thread = [](auto call) {
    return std::async(std::launch::async, [call] {
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      const HRESULT hr = call();
      CoUninitialize();
      return hr;
    });
  };
  auto locked = on_own_thread([&] {
    LONG own = 0;
    return client->LockScanner(self, &own, 8000);
  });
  // The service answers the client's status "in use" once its lock waits in
  // the library.
  const auto status_answer = [&] {
    platform::Bstr text;
    platform::Variant in;
    platform::Variant out{ULONG{0}};
    return client->Control(QRMHAL_CC_STATUS, nullptr, text.out(), in.get(), out.get());
  };
  ASSERT_TRUE(servicetest::WaitFor([&] { return status_answer() == QRMHAL_LLD_FAILED; }, kWaitMs));
  auto closed = on_own_thread([&] { return CallControl(*client.get(), QRMHAL_CC_CLOSE).hr; });
  ASSERT_TRUE(servicetest::WaitFor(
      [&] {
        for (const std::string& line : log.Take()) {
          if (line.find("lCC = 0x0000000F") != std::string::npos) return true;
        }
        return false;
      },
      kWaitMs))
      << "the close never reached the client";

  EXPECT_EQ(holder->UnlockScanner(&status), S_OK);
  EXPECT_EQ(locked.get(), S_OK);
  EXPECT_EQ(closed.get(), S_OK) << "the close ran inside the waiting lock";
  EXPECT_EQ(CallControl(*holder.get(), QRMHAL_CC_CLOSE).hr, S_OK);

  const auto scanned =
      platform::testing::run_program("mk900-scan", {"--mode", "grey", "--resolution", "100", "--area", "0,0,30,30",
                                                    "--output", (root_.path() / "page.png").string()});
  EXPECT_EQ(scanned.exit_code, 0) << scanned.errors;
  EXPECT_TRUE(PressAnnounced(announced, kWaitMs));
}

}  // namespace
}  // namespace inproctest
