/*
 * Tests Event, the platform's event object, alone and together with Mutex, Semaphore,
 * wait_for_any, MsgWaitForMultipleObjects and child processes. It covers manual- and auto-reset
 * behaviour, timed and unlimited waits, and whether a waiting thread is woken by anything other
 * than its own objects. It also covers duplication, the lifetime of named objects across
 * processes, and how names are checked and mapped to files under SystemRoot::objects_dir. Thread
 * state and context-switch counts are read from /proc, so the test runs only where that file
 * system exists.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "object_child.h"
#include "platform/message_queue.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

using testing::ObjectChild;
using EventTest = testing::RootTest;

TEST_F(EventTest, ManualResetLetsEveryWaitThroughUntilReset) {
  // Manual reset, not set at first.
  Event event = Event::create(true, false);
  ASSERT_TRUE(event);
  EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
  ASSERT_TRUE(event.set());
  EXPECT_EQ(event.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(event.wait(0), WAIT_OBJECT_0);
  ASSERT_TRUE(event.reset());
  EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
}

TEST_F(EventTest, AutoResetLetsOneWaitThroughPerSet) {
  for (bool named : {false, true}) {
    // Auto reset and created already set, so the first zero wait passes and takes the signal.
    Event event = named ? Event::create("Global\\Auto", false, true) : Event::create(false, true);
    ASSERT_TRUE(event);
    EXPECT_EQ(event.wait(0), WAIT_OBJECT_0) << named;
    EXPECT_EQ(event.wait(0), WAIT_TIMEOUT) << named;
    // Two sets with no wait between them count as one, so only one of the next two waits passes.
    event.set();
    event.set();
    EXPECT_EQ(event.wait(0), WAIT_OBJECT_0) << named;
    EXPECT_EQ(event.wait(0), WAIT_TIMEOUT) << named;
  }
}

TEST_F(EventTest, TimedWaitDoesNotEndEarly) {
  Event event = Event::create(true, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.wait(60), WAIT_TIMEOUT);
  // The wait is measured on the steady clock, so changes to the wall clock cannot shorten it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST_F(EventTest, SetFromAnotherThreadWakesAnUnlimitedWait) {
  Event event = Event::create("Local\\Wake", false, false);
  Event waiting = Event::create(true, false);
  std::thread setter([&] {
    // The setter starts only after the main thread sets waiting, so its set lands just before or
    // during the main thread's unlimited wait.
    waiting.wait(INFINITE);
    event.set();
  });
  waiting.set();
  EXPECT_EQ(event.wait(INFINITE), WAIT_OBJECT_0);
  setter.join();
}

// A line's number from /proc/self/task/<tid>/status ("voluntary_ctxt_switches:"),
// or the thread's state letter from its stat file.
long task_status_number(pid_t tid, const std::string& field) {
  // Returns -1 if the file or the line is missing; stol skips the spaces after the field name.
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}
char task_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold ')', so the last one is used; the state letter
  // follows it after one space, and '?' is returned if there is none.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// A thread waiting for its objects sleeps through the changes of the
// process's other objects: only the objects it waits for wake it, whether it
// waits for one unnamed object alone, for several unnamed ones, for named and
// unnamed ones together, or for its messages too.
TEST_F(EventTest, AWaitSleepsThroughOtherObjectsChanges) {
  Event mine = Event::create(false, false);
  Event second = Event::create(false, false);
  Event named = Event::create("Local\\Mine", false, false);
  struct Case {
    const char* name;
    std::function<DWORD()> wait;
    // The wait's expected result when mine is set; mine is listed second in each multi-object
    // case, hence WAIT_OBJECT_0 + 1.
    DWORD woken_by_mine;
  };
  const Case cases[] = {
      {"alone", [&] { return mine.wait(INFINITE); }, WAIT_OBJECT_0},
      {"two unnamed",
       [&] {
         return wait_for_any({&second, &mine}, INFINITE);
       },
       WAIT_OBJECT_0 + 1},
      {"named and unnamed",
       [&] {
         return wait_for_any({&named, &mine}, INFINITE);
       },
       WAIT_OBJECT_0 + 1},
      {"with messages",
       [&] {
         Waitable* handles[] = {&second, &mine};
         return MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
       },
       WAIT_OBJECT_0 + 1},
  };
  Event other = Event::create(true, false);
  Mutex mutex = Mutex::create(false);
  for (const Case& c : cases) {
    // Zero means the waiter has not started; gettid gives the id that names its /proc task folder.
    std::atomic<pid_t> tid{0};
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
      tid = ::gettid();
      result = c.wait();
    });
    while (tid == 0 || task_state(tid) != 'S') std::this_thread::yield();
    // Counting starts only once the waiter is seen sleeping, so the switches it makes while
    // entering the wait are not counted.
    const long before = task_status_number(tid, "voluntary_ctxt_switches:");
    // 400 changes of objects the waiter does not wait for; if each woke it, the count would grow
    // by hundreds.
    for (int i = 0; i < 200; ++i) {
      other.set();
      other.reset();
      ASSERT_EQ(mutex.wait(INFINITE), WAIT_OBJECT_0);
      mutex.release();
    }
    // Read before mine is set, so the wake that should happen is not counted.
    const long after = task_status_number(tid, "voluntary_ctxt_switches:");
    mine.set();
    waiter.join();
    EXPECT_EQ(result, c.woken_by_mine) << c.name;
    // A small allowance covers wakes from other causes, such as scheduling.
    EXPECT_LE(after - before, 2) << c.name << ": woken by other objects' changes";
  }
}

// Every change of an object a wait over several objects waits for ends the
// wait, however the change and the wait's start meet: a thread waits for
// either of two auto-reset events (unnamed, or one of them named) or for a
// message, round after round, while another thread sets one of them or posts
// one the moment it sees the wait begin. A wait that missed its change ends
// only at its (generous) bound.
TEST_F(EventTest, AWaitOverSeveralObjectsMissesNoChange) {
  Event first = Event::create(false, false);
  Event second = Event::create(false, false);
  Event named = Event::create("Local\\Either", false, false);
  constexpr int kRounds = 2000;
  constexpr DWORD kBoundMs = 5000;
  // Kind 0 waits on two unnamed events, kind 1 on an unnamed and a named one, and kind 2 on first
  // and the thread's message queue; first is never set in kind 2.
  for (int kind = 0; kind < 3; ++kind) {
    Event& other = kind == 1 ? named : second;
    std::atomic<int> round{0};
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> failed{false};
    std::thread waiter([&] {
      MSG msg;
      PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anybody posts
      thread_id = current_thread_id();
      Waitable* handles[] = {&first, &other};
      for (int i = 0; i < kRounds && !failed; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Published just before the wait starts, so the main thread's change comes as close as
        // possible to that start.
        round = i + 1;
        const DWORD result = kind == 2 ? MsgWaitForMultipleObjects(1, handles, FALSE, kBoundMs, QS_ALLINPUT)
                                       : wait_for_any(handles, kBoundMs);
        // Takes the posted message off the queue, so it cannot end the next round's wait.
        if (kind == 2) PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
        // A wait that ran for the whole bound counts as missed, whatever it returned.
        const bool whole_bound = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kBoundMs);
        // Setting failed also stops the main thread's loop, so neither side waits on rounds that
        // will not come.
        if (result == WAIT_TIMEOUT || result == WAIT_FAILED || whole_bound) failed = true;
      }
    });
    // Round i is signalled once the waiter has finished round i-1, so every auto-reset set is
    // taken by exactly one wait; odd rounds set first and even rounds set the other object.
    for (int i = 1; i <= kRounds && !failed; ++i) {
      while (round.load() < i && !failed) std::this_thread::yield();
      if (kind == 2) {
        // A failure here still lets the waiter end (at its bound) before the join.
        if (!PostThreadMessage(thread_id, WM_USER, 0, 0)) failed = true;
      } else {
        (i % 2 ? first : other).set();
      }
    }
    waiter.join();
    EXPECT_FALSE(failed) << "a change did not end the wait, case " << kind;
  }
}

TEST_F(EventTest, DuplicateIsTheSameEventAndOutlivesTheFirstHandle) {
  Event first = Event::create(true, false);
  // The duplicate refers to the same event, so a set through one handle is seen through the other.
  Event second = first.duplicate();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second.set());
  EXPECT_EQ(first.wait(0), WAIT_OBJECT_0);
  // Replacing first with an empty Event closes its handle; second must keep the event alive.
  first = Event();
  ASSERT_TRUE(second.reset());
  EXPECT_EQ(second.wait(0), WAIT_TIMEOUT);
  // An empty Event has nothing to duplicate.
  EXPECT_FALSE(first.duplicate());
}

TEST_F(EventTest, CreateReportsAnExistingObjectAndSharesIt) {
  Event first = Event::create("Global\\QRM_VID_F4A1_PID_F900#123_ON", true, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  // "Global\" and "Local\" name one namespace; the second creation's
  // arguments are ignored.
  Event second = Event::create("Local\\QRM_VID_F4A1_PID_F900#123_ON", false, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  // The creator's initial state is kept; the second creation asked for a set event and is ignored.
  EXPECT_EQ(second.wait(0), WAIT_TIMEOUT);
  first.set();
  EXPECT_EQ(second.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(second.wait(0), WAIT_OBJECT_0) << "manual reset kept from the creator";
}

TEST_F(EventTest, OpenFindsOnlyObjectsSomebodyHolds) {
  EXPECT_FALSE(Event::open("Global\\Missing"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  {
    Event held = Event::create("Global\\Held", true, true);
    Event opened = Event::open("Global\\Held");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.wait(0), WAIT_OBJECT_0);
  }
  // Closing the last two handles at the end of the scope removed the name.
  EXPECT_FALSE(Event::open("Global\\Held"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  // Created anew, it starts from its own arguments.
  Event again = Event::create("Global\\Held", true, false);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  EXPECT_EQ(again.wait(0), WAIT_TIMEOUT);
}

TEST_F(EventTest, NameOfAnotherKindIsRefused) {
  Mutex mutex = Mutex::create("Global\\Shared", false);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(Event::create("Global\\Shared", true, false));
  // Create and open both refuse the name with ERROR_INVALID_HANDLE when a mutex holds it.
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(Event::open("Global\\Shared"));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST_F(EventTest, NamesAreCheckedAndStayInsideTheObjectsFolder) {
  const std::string long_a(250, '\\');
  std::string long_b = long_a;
  // Same length as long_a, differing only in the last character.
  long_b.back() = '#';
  const char* names[] = {"Global\\..\\..\\escape",
                         "a/../../escape",
                         "Global\\{01374A39-52F6-4686-BF5B-123406380A82}!Scanner A!SIMPLEX:F3!2",
                         "usb#vid_f4a1&pid_f900#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}_CtrlMutex",
                         "name",
                         "NAME"};
  std::vector<Event> events;
  for (const char* name : names) {
    events.push_back(Event::create(name, true, false));
    ASSERT_TRUE(events.back()) << name;
    // "name" and "NAME" both count as new, so names are case sensitive.
    EXPECT_EQ(last_error(), ERROR_SUCCESS) << name << " must be a new object";
  }
  events.push_back(Event::create(long_a, true, false));
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  events.push_back(Event::create(long_b, true, false));
  EXPECT_EQ(last_error(), ERROR_SUCCESS) << "long names that share a prefix stay apart";

  const std::filesystem::path dir = SystemRoot::objects_dir();
  // Every regular file under the root must sit directly in objects_dir, and no entry may be named
  // "escape", whatever ".." or "/" the names held.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SystemRoot::root())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), dir) << entry.path();
    }
    EXPECT_NE(entry.path().filename(), "escape") << entry.path();
  }

  struct Bad {
    std::string name;
    DWORD error;
  } bad[] = {{"", ERROR_INVALID_NAME},
             {"Global\\", ERROR_INVALID_NAME},
             {std::string("a\0b", 3), ERROR_INVALID_NAME},
             {std::string(261, 'x'), ERROR_FILENAME_EXCED_RANGE}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(Event::create(b.name, true, false)) << b.name;
    EXPECT_EQ(last_error(), b.error) << b.name;
  }
}

TEST_F(EventTest, ObjectOfAKilledProcessIsGone) {
  Event ready = Event::create("ready", false, false);
  ObjectChild child({"hold-event", "Global\\QRM_X_ON", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  {
    // The parent closes its own handle at the end of the scope, so after this only the child holds
    // the object.
    Event seen = Event::open("Global\\QRM_X_ON");
    ASSERT_TRUE(seen);
  }
  child.kill();
  // The kill alone removed the object, without the child closing anything.
  EXPECT_FALSE(Event::open("Global\\QRM_X_ON"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(EventTest, ObjectLivesWhileAnyProcessHoldsIt) {
  Event ready = Event::create("ready", false, false);
  Event mine = Event::create("Global\\Both", true, false);
  ObjectChild child({"hold-event", "Global\\Both", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  // The parent's handle is gone, so the child's handle alone keeps the name alive.
  mine = Event();
  EXPECT_TRUE(Event::open("Global\\Both")) << "the child still holds it";
}

TEST_F(EventTest, AutoResetWakesExactlyOneWaitingProcessPerSet) {
  Event event = Event::create("Global\\Button", false, false);
  // Starts at zero with a maximum of three, so each wait below needs one woken child's release.
  auto woken = Semaphore::create("Global\\Woken", 0, 3);
  ASSERT_TRUE(event && woken);
  std::vector<std::unique_ptr<ObjectChild>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(
        std::make_unique<ObjectChild>(std::vector<std::string>{"wait-event", "Global\\Button", "Global\\Woken"}));
  }
  for (int i = 0; i < 3; ++i) {
    event.set();
    // Each set is followed by a wait for one release, so the sets are never merged.
    EXPECT_EQ(woken.wait(10000), WAIT_OBJECT_0) << "set " << i;
  }
  for (auto& w : waiters) EXPECT_EQ(w->exit_status(), 0);
  // Had one set let two waiters through, the last set would still be
  // pending here.
  EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace platform
