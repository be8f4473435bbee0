// The front-panel buttons through the C API against the emulator (the unit
// with a sheet feeder, whose jobs hold the device between pages): presses
// made on the model (typed and through its control text) arrive as the
// device's event bytes, and presses made while a scan job holds the device
// stay queued in the device and are reported after the job.
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;
using Event = std::array<BYTE, 8>;

constexpr int kMaxPolls = 100;  // 7 s of 70 ms polls

class ButtonTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    start(devsim::Mk900Profile::mk900_feeder());
    ButtonStatus init{};
    ASSERT_TRUE(InitialButton(&init)) << gErrorCode;
  }

  // Polls until an event arrives; the zero event when none did.
  Event next_event() {
    for (int poll = 0; poll < kMaxPolls; ++poll) {
      ButtonStatus status;
      std::memset(&status, 0xAA, sizeof(status));
      EXPECT_TRUE(ReadPushButton(&status)) << gErrorCode;
      for (int i = 8; i < 16; ++i) EXPECT_EQ(reinterpret_cast<const BYTE*>(&status)[i], 0) << i;
      if (status.Read.Event[0] != 0) {
        Event event;
        std::memcpy(event.data(), status.Read.Event, 8);
        return event;
      }
    }
    return {};
  }
};

TEST_F(ScannerTest, InitialButtonReportsTheDeviceButtons) {
  start();
  ButtonStatus status;
  std::memset(&status, 0xAA, sizeof(status));
  ASSERT_TRUE(InitialButton(&status)) << gErrorCode;
  EXPECT_EQ(status.Init.Flags, 3u);
  EXPECT_EQ(status.Init.ButtonCount, 2);
  for (BYTE b : status.Init.Reserved) EXPECT_EQ(b, 0);
}

TEST_F(ButtonTest, PressesArriveAsTheDeviceEventBytes) {
  const struct {
    const char* control;  // through the control text, else typed
    BYTE code;
    bool long_press;
    Event expected;
  } cases[] = {
      {nullptr, 2, false, {0x81, 2, 0, 0, 0, 0, 1, 0}},
      {nullptr, 3, true, {0xC1, 3, 0, 0, 0, 0, 1, 0}},
      {"press 3", 3, false, {0x81, 3, 0, 0, 0, 0, 1, 0}},
      {"press 2 long", 2, true, {0xC1, 2, 0, 0, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << (c.long_press ? " long" : " short"));
    if (c.control != nullptr) {
      model().control(c.control);
    } else {
      model().press(c.code, c.long_press);
    }
    EXPECT_EQ(next_event(), c.expected);
  }
}

// Without an event a poll lasts its whole step; the caller's record stays zero.
TEST_F(ButtonTest, PollWithoutEventTakesTheWholeStep) {
  ButtonStatus status;
  std::memset(&status, 0xAA, sizeof(status));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(ReadPushButton(&status)) << gErrorCode;
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(70));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(reinterpret_cast<const BYTE*>(&status)[i], 0) << i;
}

// Presses before and during a scan job: the polls while the job holds the
// device report nothing and touch no device; afterwards every press is
// reported, in order. The feeder job holds the device between its pages.
TEST_F(ButtonTest, NoPressIsLostAcrossAScan) {
  ButtonStatus status{};
  ASSERT_TRUE(ReadPushButton(&status));  // a wait is pending in the device
  model().press(2, false);
  model().set_paper_loaded(true);
  ScanParam p = ScanParamBuilder()
                    .mode(kScanModeGray)
                    .area(64, 32, 300)
                    .pattern(1)
                    .highlight(255)
                    .method(kScanMethodFeederFront)
                    .build();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  std::vector<BYTE> image(64 * 32);
  ReadScanExParam read{image.data(), static_cast<DWORD>(image.size()), 0, 0};
  ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
  ASSERT_TRUE(StopScan());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ScannerPeer::threadState(THREADID_DATAIN) != THREADSTATE_WAIT && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(ScannerPeer::inDriverJob());
  model().press(3, true);
  model().press(2, true);
  std::memset(&status, 0xAA, sizeof(status));
  EXPECT_TRUE(ReadPushButton(&status));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(reinterpret_cast<const BYTE*>(&status)[i], 0) << i;
  ASSERT_TRUE(EndScanJob());
  ASSERT_FALSE(ScannerPeer::inDriverJob());
  EXPECT_EQ(next_event(), (Event{0x81, 2, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(next_event(), (Event{0xC1, 3, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(next_event(), (Event{0xC1, 2, 0, 0, 0, 0, 1, 0}));
}

}  // namespace
