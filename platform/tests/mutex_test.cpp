#include "platform/mutex.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "object_child.h"
#include "platform/event.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

using testing::ObjectChild;
using MutexTest = testing::RootTest;

// What another thread sees when it tries the mutex without waiting; a taken
// mutex is given back at once.
DWORD try_from_other_thread(Mutex& mutex) {
  DWORD result = WAIT_FAILED;
  std::thread([&] {
    result = mutex.wait(0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) mutex.release();
  }).join();
  return result;
}

TEST_F(MutexTest, OwnerTakesItRecursivelyAndMustReleaseEachTake) {
  for (bool named : {false, true}) {
    Mutex mutex = named ? Mutex::create("Global\\dev_CtrlMutex", false) : Mutex::create(false);
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex.wait(6000), WAIT_OBJECT_0);
    ASSERT_EQ(mutex.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(try_from_other_thread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(try_from_other_thread(mutex), WAIT_TIMEOUT) << "one take still held";
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(try_from_other_thread(mutex), WAIT_OBJECT_0);
    EXPECT_FALSE(mutex.release());
    EXPECT_EQ(last_error(), ERROR_NOT_OWNER);
  }
}

TEST_F(MutexTest, OnlyTheOwnerMayRelease) {
  Mutex mutex = Mutex::create("Global\\Owned", true);
  ASSERT_TRUE(mutex);
  bool released = true;
  DWORD error = 0;
  std::thread([&] {
    released = mutex.release();
    error = last_error();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, ERROR_NOT_OWNER);
  EXPECT_TRUE(mutex.release());
}

TEST_F(MutexTest, InitialOwnershipOnlyForTheCreator) {
  Mutex first = Mutex::create("Global\\Init", false);
  Mutex second = Mutex::create("Global\\Init", true);
  ASSERT_TRUE(second);
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(second.release()) << "an existing mutex is not taken by creation";
  EXPECT_EQ(try_from_other_thread(first), WAIT_OBJECT_0);
}

TEST_F(MutexTest, WaiterWakesWhenTheOwnerReleases) {
  Mutex mutex = Mutex::create("Global\\Handover", false);
  Event taken = Event::create(true, false);
  Event go = Event::create(true, false);
  std::thread owner([&] {
    mutex.wait(INFINITE);
    taken.set();
    go.wait(INFINITE);
    mutex.release();
  });
  taken.wait(INFINITE);
  EXPECT_EQ(mutex.wait(30), WAIT_TIMEOUT);
  go.set();
  EXPECT_EQ(mutex.wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex.release());
  owner.join();
}

TEST_F(MutexTest, ThreadThatEndsOwningItAbandonsIt) {
  for (bool named : {false, true}) {
    Mutex mutex = named ? Mutex::create("Global\\ThreadEnd", false) : Mutex::create(false);
    std::thread([&] { mutex.wait(INFINITE); }).join();
    EXPECT_EQ(mutex.wait(6000), WAIT_ABANDONED) << named;
    // The waiter owns it now, and later waits are ordinary again.
    EXPECT_TRUE(mutex.release());
    EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.release());
  }
}

TEST_F(MutexTest, ProcessKilledOwningItAbandonsItToAWaitingThread) {
  Event ready = Event::create("ready", false, false);
  Mutex mutex = Mutex::create("Global\\Scanner0_CtrlMutex", false);
  ObjectChild child({"hold-mutex", "Global\\Scanner0_CtrlMutex", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  EXPECT_EQ(mutex.wait(0), WAIT_TIMEOUT);
  EXPECT_FALSE(mutex.release());
  EXPECT_EQ(last_error(), ERROR_NOT_OWNER);

  // A wait over several objects learns of the owner's death as well.
  Event never = Event::create(true, false);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    result = wait_for_any({&never, &mutex}, INFINITE);
    if (result == WAIT_ABANDONED + 1) mutex.release();
  });
  child.kill();
  waiter.join();
  EXPECT_EQ(result, WAIT_ABANDONED + 1);
  EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex.release());
}

TEST_F(MutexTest, ProcessExitingOwningItAbandonsIt) {
  Mutex mutex = Mutex::create("Global\\Exit_CtrlMutex", false);
  ObjectChild child({"exit-owning-mutex", "Global\\Exit_CtrlMutex"});
  ASSERT_EQ(child.exit_status(), 0);
  EXPECT_EQ(mutex.wait(6000), WAIT_ABANDONED);
  EXPECT_TRUE(mutex.release());
}

// Another process holds the named mutex, and the file its name led to is
// gone (whoever made it may remove it in a shared root): a process that
// creates the mutex anew, asking to own it, is told that it exists and owns
// nothing.
TEST_F(MutexTest, ANewFileOfAHeldMutexOwnsNothing) {
  constexpr char kName[] = "Global\\Refiled_CtrlMutex";
  Event ready = Event::create("ready", false, false);
  ObjectChild holder({"hold-mutex", kName, "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  ASSERT_TRUE(std::filesystem::remove(testing::mapping_file(kName)));
  Mutex mutex = Mutex::create(kName, true);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(last_error(), DWORD{ERROR_ALREADY_EXISTS});
  EXPECT_FALSE(mutex.release()) << "owned beside its holder";
  EXPECT_EQ(try_from_other_thread(mutex), WAIT_TIMEOUT);
}

// A process may use a named mutex once its static destructors have run, as a
// detached thread that drops a mutex's last reference while the process
// exits does (the object's file is removed under the objects' gate then).
TEST_F(MutexTest, ANamedMutexWorksAfterTheStaticDestructors) {
  ObjectChild child({"use-mutex-at-exit", "Global\\Late_CtrlMutex"});
  EXPECT_EQ(child.exit_status(20000), 0);
}

// A forked child owns nothing its parent's threads own: it may not give it
// back; a named mutex stays its parent's, and its copy of an unnamed one
// is free to take, as abandoned.
TEST_F(MutexTest, AForkedChildOwnsNothingOfItsParents) {
  for (bool named : {false, true}) {
    Mutex mutex = named ? Mutex::create("Global\\Forked_CtrlMutex", false) : Mutex::create(false);
    ASSERT_EQ(mutex.wait(0), WAIT_OBJECT_0);
    ObjectChild child([&] {
      if (mutex.release() || last_error() != ERROR_NOT_OWNER) return 1;
      return mutex.wait(0) == (named ? WAIT_TIMEOUT : WAIT_ABANDONED) ? 0 : 2;
    });
    EXPECT_EQ(child.exit_status(10000), 0) << named;
    EXPECT_TRUE(mutex.release());
  }
}

// Another process holds the named mutex while someone who may write its
// file puts back the state it had when free (its owner word cleared): no
// other thread or process takes it beside the holder, and once the holder
// dies another process takes it.
TEST_F(MutexTest, AClearedOwnerWordLetsNobodyInBesideTheHolder) {
  constexpr char kName[] = "Global\\Cleared_CtrlMutex";
  Mutex mutex = Mutex::create(kName, false);
  ASSERT_TRUE(mutex);
  const auto file = testing::mapping_file(kName);
  std::string free_state(4096, '\0');
  {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.read(free_state.data(), std::streamsize(free_state.size()))) << file;
  }
  Event ready = Event::create("ready", false, false);
  ObjectChild holder({"hold-mutex", kName, "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(out.write(free_state.data(), std::streamsize(free_state.size()))) << file;
  }
  EXPECT_EQ(mutex.wait(0), WAIT_TIMEOUT) << "this process";
  EXPECT_EQ(try_from_other_thread(mutex), WAIT_TIMEOUT) << "another thread";
  ObjectChild other([&] { return Mutex::open(kName).wait(0) == WAIT_TIMEOUT ? 0 : 1; });
  EXPECT_EQ(other.exit_status(10000), 0) << "another process";
  EXPECT_EQ(mutex.wait(50), WAIT_TIMEOUT) << "a timed wait";

  // The waits that gave up here keep nothing once the holder is gone.
  holder.kill();
  ObjectChild next([&] {
    const DWORD result = Mutex::open(kName).wait(10000);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? 0 : 1;
  });
  EXPECT_EQ(next.exit_status(15000), 0) << "another process after the holder";
}

// Two threads in each of two processes take the named mutex in turn: no two
// ever hold it at once, and none takes it for abandoned, although each finds
// another's word in it again and again.
TEST_F(MutexTest, ThreadsOfTwoProcessesTakingItInTurnNeverOverlap) {
  Mutex mutex = Mutex::create("Global\\Turns_CtrlMutex", false);
  ASSERT_TRUE(mutex);
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* holders = new (shared) std::atomic<int>(0);
  // 0 when every take was an ordinary one and found nobody else inside.
  const auto take_turns = [&] {
    int faults = 0;
    for (int i = 0; i < 1000; ++i) {
      if (mutex.wait(10000) != WAIT_OBJECT_0) return 1;
      faults += holders->fetch_add(1) != 0;
      holders->fetch_sub(1);
      if (!mutex.release()) return 1;
    }
    return faults == 0 ? 0 : 2;
  };
  const auto two_threads = [&] {
    int other = 1;
    std::thread second([&] { other = take_turns(); });
    const int own = take_turns();
    second.join();
    return own != 0 ? own : other;
  };
  ObjectChild child(two_threads);
  EXPECT_EQ(two_threads(), 0);
  EXPECT_EQ(child.exit_status(60000), 0);
  ::munmap(shared, sizeof(std::atomic<int>));
}

}  // namespace
}  // namespace platform
