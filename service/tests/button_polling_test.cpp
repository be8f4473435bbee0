// The service's own scanner polling the buttons of mk900-devsim through the
// real low-level driver, with the launcher's events created by the test.
// Each wait is an upper bound on an event the test observes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/wide_string.h"
#include "service/button_events.h"
#include "service/testing/log_capture.h"
#include "service/testing/running_service_fixture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

constexpr char16_t kFriendlyName[] = u"Tarvo Pagemoor 900";
constexpr DWORD kAnnounceWait = 15000;
constexpr int kFunction = 3;

// The parent of the polling scanner: counts the reaps it is asked for, and
// says whether a client holds the device as the test sets it.
class ReapCounter final : public IHALScannerParent {
 public:
  void ReleaseScanner() override {}
  void ReapDeadClients() override { ++reaps; }
  void DisableButtonPolling(IQRMHALScannerBase*, LONG) override {}
  void EnableButtonPolling(IQRMHALScannerBase*) override {}
  LONG CallsInProgress() const override { return 0; }
  bool ClientHoldsDevice() override {
    ++holds_asked;
    return client_holds;
  }

  std::atomic<int> reaps{0};
  std::atomic<int> holds_asked{0};
  std::atomic<bool> client_holds{false};
};

class ButtonPollingTest : public EmulatorServiceTest {
 protected:
  void SetUp() override {
    EmulatorServiceTest::SetUp();
    if (HasFatalFailure()) return;
    module_->SetFriendlyName(kFriendlyName);
    // The function on the device's display, which its button events carry.
    ASSERT_EQ(emulator_.ctl("led " + std::to_string(kFunction)).exit_code, 0);
  }
  void TearDown() override {
    if (scanner_) scanner_->SessionStateChanged(0);
  }

  void SetDisableButtons(DWORD value) {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegRoot::local_machine, "Software\\Halvorn\\MK900"), ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword("DisableButtons", value), ERROR_SUCCESS);
  }

  // The launcher's events, as the launcher creates them.
  void CreateLauncherEvents() {
    configure_ = platform::Event::create(platform::to_utf8(LauncherConfigureEventName(kFriendlyName)), false, false);
    function_event_ =
        platform::Event::create(platform::to_utf8(LauncherFunctionEventName(kFriendlyName, kFunction)), false, false);
    ASSERT_TRUE(configure_.valid() && function_event_.valid());
  }

  void StartPolling() {
    scanner_.emplace(&parent_, path_, kLLDName, u"", true);
    ASSERT_EQ(scanner_->SessionStateChanged(0x8000), S_OK);
  }

  void Press(const std::string& what) { ASSERT_EQ(emulator_.ctl("press " + what).exit_code, 0); }

  // Waits until the device has handed out every queued button event.
  bool Drained() {
    for (int i = 0; i < 300; ++i) {
      if (emulator_.ctl("status").output.find("queued events 0\n") != std::string::npos) return true;
      platform::sleep_ms(50);
    }
    return false;
  }

  // A short press is announced by the function event alone; after it the
  // configure event's state is settled, since it would come first.
  void ExpectShortPressAnnounced() {
    Press("2");
    EXPECT_EQ(function_event_.wait(kAnnounceWait), WAIT_OBJECT_0);
    EXPECT_EQ(configure_.wait(0), WAIT_TIMEOUT);
  }

  ReapCounter parent_;
  std::optional<CQRMHALScanner> scanner_;
  platform::Event configure_;
  platform::Event function_event_;
};

TEST_F(ButtonPollingTest, SimplexPressesAreAnnouncedDuplexOnesAreNot) {
  CreateLauncherEvents();
  StartPolling();
  ExpectShortPressAnnounced();

  // The duplex press comes first: had it set the function event, the
  // configure event would still be clear when the function event is seen.
  Press("3");
  Press("2 long");
  EXPECT_EQ(function_event_.wait(kAnnounceWait), WAIT_OBJECT_0);
  EXPECT_EQ(configure_.wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(Drained());
}

TEST_F(ButtonPollingTest, DisableButtonsSuppressesLongOrAllPresses) {
  CreateLauncherEvents();
  SetDisableButtons(0x10000);
  StartPolling();
  Press("2 long");
  ExpectShortPressAnnounced();

  // Bit 0: nothing, although the thread polls every press away.
  scanner_->SessionStateChanged(0x8004);
  SetDisableButtons(0x10001);
  ASSERT_EQ(scanner_->SessionStateChanged(0x8000), S_OK);
  Press("2 long");
  Press("2");
  EXPECT_TRUE(Drained());
  scanner_->SessionStateChanged(0x8004);  // the last cycle has ended
  EXPECT_EQ(function_event_.wait(0), WAIT_TIMEOUT);
  EXPECT_EQ(configure_.wait(0), WAIT_TIMEOUT);
}

TEST_F(ButtonPollingTest, WithoutLauncherNothingIsSetAndPollingGoesOn) {
  StartPolling();
  Press("2 long");
  Press("2");
  EXPECT_TRUE(Drained());
  // A second arrival while the thread runs starts no other thread: one reap
  // at each thread's start and none for a lock, as nothing else holds the
  // scanner.
  ASSERT_EQ(scanner_->SessionStateChanged(0x8000), S_OK);
  EXPECT_EQ(parent_.reaps, 1);

  CreateLauncherEvents();
  ExpectShortPressAnnounced();

  // Removal and arrival: a new thread that announces again.
  ASSERT_EQ(scanner_->SessionStateChanged(0x8004), S_OK);
  ASSERT_EQ(scanner_->SessionStateChanged(0x8000), S_OK);
  EXPECT_EQ(parent_.reaps, 2);
  ExpectShortPressAnnounced();
}

// Polling that starts while the scanner cannot be opened (here: not
// present) opens it by itself once it can, saying the failed open once
// meanwhile; it opens nothing while a client holds the device, so that
// the library's open does not restart the client's page, and the device
// keeps its press until then.
TEST_F(ButtonPollingTest, PollingOpensItsDeviceOnceItCanButNotUnderAClientsLock) {
  LogCapture log;
  CreateLauncherEvents();
  ASSERT_TRUE(present_.reset());
  StartPolling();
  const auto cycles_from = [&](int asked) {
    return WaitFor([&] { return parent_.holds_asked >= asked; }, static_cast<int>(kAnnounceWait));
  };
  ASSERT_TRUE(cycles_from(3)) << "no cycle tried to open the device";
  const auto failures = [&] {
    const std::vector<std::string> lines = log.Take();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("cannot open the scanner") != line.npos; });
  };
  EXPECT_EQ(failures(), 1);

  // The device comes only once a cycle has seen the client's hold: an open
  // begun before the hold is none of the test's business.
  parent_.client_holds = true;
  ASSERT_TRUE(cycles_from(parent_.holds_asked + 1));
  ASSERT_TRUE(present_.set());
  Press("2");
  ASSERT_TRUE(cycles_from(parent_.holds_asked + 2));
  EXPECT_NE(emulator_.ctl("status").output.find("queued events 1\n"), std::string::npos) << "the press was polled";
  parent_.client_holds = false;
  EXPECT_EQ(function_event_.wait(kAnnounceWait), WAIT_OBJECT_0);
  EXPECT_EQ(failures(), 0);
}

}  // namespace
}  // namespace servicetest
