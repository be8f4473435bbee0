/*
 * Tests the Thread wrapper and wait_for_any. A Thread takes one body through start and reports
 * completion through join's wait codes. Its exit_code stays empty until the body has returned, and
 * detach lets the thread go on after the object is gone. wait_for_any waits on a list of events,
 * semaphores, mutexes and threads and returns WAIT_OBJECT_0 plus the index of the first signalled
 * entry, WAIT_TIMEOUT, or WAIT_FAILED with last_error set.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

using ThreadTest = testing::RootTest;

TEST_F(ThreadTest, RunsTheBodyAndKeepsItsExitCode) {
  Thread thread;
  // A default Thread tests false and has nothing to join, so even a zero wait fails.
  EXPECT_FALSE(thread);
  EXPECT_EQ(thread.join(0), WAIT_FAILED);
  std::atomic<DWORD> seen_id{0};
  ASSERT_TRUE(thread.start([&] {
    seen_id = 1;
    // The body's return value becomes the thread's exit code.
    return DWORD{0xBAADBAAD};
  }));
  EXPECT_NE(thread.id(), 0u);
  EXPECT_EQ(thread.join(INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(thread.exit_code(), 0xBAADBAADu);
  EXPECT_EQ(seen_id, 1u);
  // A Thread object takes one body only; a second start fails even after the first body has
  // finished.
  EXPECT_FALSE(thread.start([] { return DWORD{0}; })) << "one body per thread";
}

TEST_F(ThreadTest, JoinReportsATimeOutAndLeavesTheThreadRunning) {
  Event stop = Event::create(true, false);
  Thread thread;
  // The body returns the result of its wait, so once stop is set the exit code is WAIT_OBJECT_0,
  // as the last check expects.
  ASSERT_TRUE(thread.start([&] { return stop.wait(INFINITE); }));
  EXPECT_EQ(thread.join(20), WAIT_TIMEOUT);
  EXPECT_TRUE(thread.running());
  // The exit code is an optional that stays empty while the body runs, so a timed-out join is not
  // taken for an exit code.
  EXPECT_FALSE(thread.exit_code().has_value());
  stop.set();
  EXPECT_EQ(thread.join(10000), WAIT_OBJECT_0);
  EXPECT_EQ(thread.exit_code(), WAIT_OBJECT_0);
}

TEST_F(ThreadTest, DetachedThreadEndsOnItsOwn) {
  // The events are held in shared pointers captured by value, so the detached body keeps them
  // alive even if this scope ends first.
  auto stop = std::make_shared<Event>(Event::create(true, false));
  auto done = std::make_shared<Event>(Event::create(true, false));
  {
    Thread thread;
    ASSERT_TRUE(thread.start([stop, done] {
      stop->wait(INFINITE);
      done->set();
      return DWORD{0};
    }));
    EXPECT_EQ(thread.join(0), WAIT_TIMEOUT);
    // Detached before the Thread goes out of scope, so destroying the object neither waits for the
    // body nor stops it.
    thread.detach();
  }
  stop->set();
  // done is set only after stop, which proves the body was still running after the Thread object
  // had gone.
  EXPECT_EQ(done->wait(10000), WAIT_OBJECT_0);
}

TEST_F(ThreadTest, WaitForAnyTakesTheFirstSignalledObject) {
  // local is an unsignalled auto-reset event, named a manual-reset one, and the semaphore starts
  // at count 0 with a maximum of 2.
  Event local = Event::create(false, false);
  Event named = Event::create("Global\\Stop", true, false);
  Semaphore semaphore = Semaphore::create("Global\\Sem", 0, 2);
  EXPECT_EQ(wait_for_any({&local, &named, &semaphore}, 0), WAIT_TIMEOUT);
  semaphore.release(2);
  named.set();
  // named and the semaphore are both signalled, and the lower index, named at 1, wins.
  EXPECT_EQ(wait_for_any({&local, &named, &semaphore}, 0), WAIT_OBJECT_0 + 1);
  named.reset();
  // The semaphore's count of 2 pays for exactly two successful waits, each taking one; the third
  // wait finds it at 0 and times out.
  EXPECT_EQ(wait_for_any({&local, &named, &semaphore}, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(wait_for_any({&local, &named, &semaphore}, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(wait_for_any({&local, &named, &semaphore}, 30), WAIT_TIMEOUT);

  Event invalid;
  // A default-constructed Event in the list makes the whole wait fail with an invalid handle, and
  // an empty list fails with an invalid parameter.
  EXPECT_EQ(wait_for_any({&local, &invalid}, 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(wait_for_any(std::span<Waitable* const>(), 0), WAIT_FAILED);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
}

TEST_F(ThreadTest, WaitForAnyWakesOnEveryKindOfObject) {
  // Each round blocks on an unnamed event, a named mutex and a thread; one of
  // them becomes signalled from another thread.
  for (int which = 0; which < 3; ++which) {
    Event local = Event::create(false, false);
    // Created owned by this thread, so the mutex is signalled only once it is released below.
    Mutex named = Mutex::create("Global\\Round", true);
    Event go = Event::create(true, false);
    Thread worker;
    ASSERT_TRUE(worker.start([&] {
      go.wait(INFINITE);
      // In round 0 the worker sets local (index 0). In round 2 it just returns, and the finished
      // thread itself is signalled (index 2).
      if (which == 0) local.set();
      return DWORD{0};
    }));
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = wait_for_any({&local, &named, &worker}, INFINITE); });
    // Round 1 wakes the waiter through the mutex (index 1) and leaves go unset, so the worker is
    // still blocked at this point.
    if (which == 1) {
      named.release();
    } else {
      go.set();
    }
    waiter.join();
    // Setting go after the waiter has woken lets the worker end in round 1 as well; in the other
    // rounds it is already set.
    go.set();
    worker.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + which);
    // The mutex is still owned in rounds 0 and 2; round 1 released it already.
    if (which != 1) named.release();
  }
}

}  // namespace
}  // namespace platform
