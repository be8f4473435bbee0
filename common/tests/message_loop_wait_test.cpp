#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "common/utilities.h"
#include "platform/caller_identity.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/semaphore.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The waiting thread is a single-threaded apartment for the whole test.
class MessageLoopWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  static BOOL deliver(DWORD thread_id, std::function<void()> run, platform::CallerIdentity caller = {}) {
    return platform::deliver_call(thread_id, platform::CallDelivery{{}, caller, std::move(run)});
  }
};

// The first client waits for the scanner's semaphore; the second client's
// call, which arrives on the same thread meanwhile, runs nested and gives
// the semaphore back, and the first wait then takes it.
TEST_F(MessageLoopWaitTest, ACallArrivingDuringTheWaitRunsOnTheWaitingThread) {
  platform::Semaphore scanner = platform::Semaphore::create(1, 1);
  ASSERT_TRUE(scanner);
  ASSERT_EQ(scanner.wait(0), WAIT_OBJECT_0);  // held by the other client

  const platform::CallerIdentity second_client{4242, 1001, 1002};
  const DWORD me = platform::current_thread_id();
  DWORD ran_on = 0;
  platform::CallerIdentity seen;
  platform::Thread caller;
  ASSERT_TRUE(caller.start([&] {
    platform::sleep_ms(30);
    return DWORD(deliver(
        me,
        [&] {
          ran_on = platform::current_thread_id();
          seen = platform::caller_identity();
          scanner.release();
        },
        second_client));
  }));
  EXPECT_EQ(WaitWithMessageLoop(scanner, 10000), WAIT_OBJECT_0);
  caller.join();
  EXPECT_EQ(caller.exit_code(), DWORD(TRUE));
  EXPECT_EQ(ran_on, me);
  EXPECT_EQ(seen, second_client);
  // The wait took the semaphore.
  EXPECT_EQ(scanner.wait(0), WAIT_TIMEOUT);
}

// Calls keep the wait going past its time: each one queues the next before
// it returns, and together they outlast the time-out. The wait ends with
// WAIT_TIMEOUT only once a whole further wait passed without a call.
TEST_F(MessageLoopWaitTest, RunsPastItsTimeWhileCallsArriveAndTimesOutAfterAQuietWait) {
  constexpr int kCalls = 5;
  constexpr DWORD kCallMs = 40;
  constexpr DWORD kTimeoutMs = 100;
  const DWORD me = platform::current_thread_id();
  int ran = 0;
  Clock::time_point last_call_end;
  std::function<void()> call = [&] {
    platform::sleep_ms(kCallMs);
    if (++ran < kCalls) {
      EXPECT_TRUE(deliver(me, call));
    }
    last_call_end = Clock::now();
  };
  ASSERT_TRUE(deliver(me, call));
  platform::Event never = platform::Event::create(true, false);
  EXPECT_EQ(WaitWithMessageLoop(never, kTimeoutMs), WAIT_TIMEOUT);
  EXPECT_EQ(ran, kCalls);
  EXPECT_GE(Clock::now() - last_call_end, milliseconds(45));

  // A time-out of 0 still runs a queued call, then waits a whole slice.
  ran = kCalls - 1;
  ASSERT_TRUE(deliver(me, call));
  EXPECT_EQ(WaitWithMessageLoop(never, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ran, kCalls);
  EXPECT_GE(Clock::now() - last_call_end, milliseconds(45));
}

TEST_F(MessageLoopWaitTest, EndsAsSoonAsACallSignalsTheObject) {
  platform::Event done = platform::Event::create(true, false);
  ASSERT_TRUE(deliver(platform::current_thread_id(), [&] { done.set(); }));
  EXPECT_EQ(WaitWithMessageLoop(done, INFINITE), WAIT_OBJECT_0);
}

// A thread that is no apartment takes no calls: a message in its queue
// neither wakes the wait nor leaves the queue.
TEST(MessageLoopWaitPlainTest, OnAThreadWithoutAnApartmentIsAPlainWait) {
  platform::Thread thread;
  ASSERT_TRUE(thread.start([] {
    platform::Event event = platform::Event::create(true, false);
    MSG msg{};
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread a queue
    const DWORD me = platform::current_thread_id();
    const bool refused = !platform::deliver_call(me, platform::CallDelivery{{}, {}, [] {}});
    const bool posted = PostThreadMessage(me, WM_USER, 0, 0);
    const auto start = Clock::now();
    const bool timed_out = WaitWithMessageLoop(event, 30) == WAIT_TIMEOUT && Clock::now() - start >= milliseconds(25);
    const bool kept = PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_USER;
    event.set();
    const bool signalled = WaitWithMessageLoop(event, 0) == WAIT_OBJECT_0;
    return DWORD(refused && posted && timed_out && kept && signalled ? 0 : 1);
  }));
  thread.join();
  EXPECT_EQ(thread.exit_code(), 0u);
}

}  // namespace
