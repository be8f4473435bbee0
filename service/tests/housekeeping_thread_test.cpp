// The service's housekeeping thread: a round every interval, and the asks
// for a sweep that come between two rounds served by one sweep.
#include "service/housekeeping_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace servicetest {
namespace {

constexpr DWORD kIntervalMs = 20;
constexpr auto kRoundWait = std::chrono::seconds(10);

// A connection's run-down asks 32 times while a round runs: the next round
// sweeps once, the one after it not again.
TEST(HousekeepingThread, AsksBetweenTwoRoundsMakeOneSweep) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> rounds;
  bool asked = false;
  HousekeepingThread housekeeping;
  ASSERT_TRUE(housekeeping.Start(
      [&](bool sweep) {
        std::unique_lock lock(mutex);
        rounds.push_back(sweep);
        changed.notify_all();
        // The first round lasts until the asks are in.
        changed.wait_for(lock, kRoundWait, [&] { return asked; });
      },
      kIntervalMs));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kRoundWait, [&] { return rounds.size() == 1; }));
  }
  for (int release = 0; release < 32; ++release) housekeeping.RequestSweep();
  std::unique_lock lock(mutex);
  asked = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, kRoundWait, [&] { return rounds.size() >= 3; }));
  rounds.resize(3);
  EXPECT_EQ(rounds, (std::vector<bool>{false, true, false}));
  lock.unlock();
  housekeeping.Stop();
}

}  // namespace
}  // namespace servicetest
