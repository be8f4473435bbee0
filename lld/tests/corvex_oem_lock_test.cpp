// The binding's lock: the command driver's calls never overlap, whichever
// device object makes them, and an unload waits for a call in progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "binding_fixture.h"

namespace {

using lldtest::BindingTest;
using lldtest::Calls;

bool HasOverlap(const Calls& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("OVERLAP", 0) == 0; });
}

// Two device objects of one process: the service's button poller polls while
// a client's object talks to the scanner.
TEST_F(BindingTest, ButtonPollsAndOtherObjectsCallsNeverOverlap) {
  UseFake("complete");
  ASSERT_TRUE(Load() && Load());
  ASSERT_TRUE(binding_.Initialize());
  Configure({"call_ms=3"});
  TakeCalls();

  std::thread poller([this] {
    ButtonStatus status{};
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(binding_.PollButtons(&status));
  });
  ScannerAbilityEx inquiry{};
  NvmData nvm{};
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(binding_.Inquiry(&inquiry));
    EXPECT_TRUE(binding_.ReadNVRAM(&nvm));
    EXPECT_TRUE(binding_.SetLamp(i % 2));
  }
  poller.join();
  const Calls calls = TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReadPushButton"), 40);
  EXPECT_FALSE(HasOverlap(calls));
}

// A client object's session end unloads the driver at once while the poller
// may be inside ReadPushButton: the unload waits for it to return.
TEST_F(BindingTest, UnloadWaitsForAButtonPollInProgress) {
  UseFake("complete");
  ASSERT_TRUE(Load() && Load());
  ASSERT_TRUE(binding_.Initialize());
  ButtonStatus status{};
  ASSERT_TRUE(binding_.PollButtons(&status));
  Configure({"call_ms=20"});
  TakeCalls();

  std::atomic<int> polls{0};
  std::thread poller([&] {
    ButtonStatus polled{};
    while (binding_.PollButtons(&polled)) ++polls;
  });
  while (polls == 0) std::this_thread::yield();
  EXPECT_TRUE(binding_.UnloadLLD(TRUE));
  poller.join();
  EXPECT_EQ(binding_.GetLastLLDError(), 0x8000u);  // the poll after the unload

  const Calls calls = TakeCalls();
  EXPECT_FALSE(HasOverlap(calls));
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "TerminateDriver");
  EXPECT_EQ(calls.back(), "unloaded");
}

}  // namespace
