/*
 * Tests the thread-apartment layer: how initialisations of one model are counted and the other
 * model refused, the per-thread message queue fed by PostThreadMessage and drained by GetMessage
 * and PeekMessage, MsgWaitForMultipleObjects waking on queued input, and pumping_wait running
 * calls queued by deliver_call on the waiting thread while leaving ordinary thread messages
 * queued. Most tests run inside an apartment that the ApartmentTest fixture opens on the test
 * thread. on_thread gives tests a new thread that starts with no apartment and reports back
 * through its exit code. Caller identity is checked to be per thread and restored as nested
 * ScopedCallerIdentity scopes end.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/caller_identity.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Runs `body` on a thread of its own and gives its result.
template <class Body>
DWORD on_thread(Body body) {
  Thread thread;
  EXPECT_TRUE(thread.start(body));
  thread.join();
  // A thread that yields no exit code gives WAIT_FAILED, which fails every comparison with 0
  // below.
  return thread.exit_code().value_or(WAIT_FAILED);
}

TEST(ApartmentModelTest, CountsInitialisationsOfOneModelAndRefusesTheOther) {
  // The checks are folded into the exit code, 0 meaning all passed, because they run on the new
  // thread.
  const HRESULT results = on_thread([] {
    std::vector<HRESULT> seen;
    seen.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    seen.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // Two initialisations are counted, so asking for the other model fails and adds none. Trace:
    // count 2, one CoUninitialize leaves 1, the delivery is still accepted, the second leaves 0,
    // and the multithreaded request then gets S_OK.
    seen.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    // Still an apartment: one initialisation is left.
    const BOOL delivered = deliver_call(current_thread_id(), CallDelivery{{}, {}, [] {}});
    CoUninitialize();
    seen.push_back(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    seen.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CoUninitialize();
    const std::vector<HRESULT> expected{S_OK, S_FALSE, RPC_E_CHANGED_MODE, S_OK, RPC_E_CHANGED_MODE};
    return seen == expected && delivered ? DWORD{0} : DWORD{1};
  });
  EXPECT_EQ(results, 0u);
  // The reserved first argument must be null; on the test thread, outside any apartment, 1 gives
  // E_INVALIDARG.
  EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(ApartmentModelTest, AnEndedApartmentDropsItsQueuedCallsAndTakesNoMore) {
  EXPECT_EQ(on_thread([] {
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
              auto guard = std::make_shared<int>(0);
              std::weak_ptr<int> watch = guard;
              bool ran = false;
              deliver_call(current_thread_id(), CallDelivery{{}, {}, [guard, &ran] { ran = true; }});
              // From here the queued delivery holds the only reference to guard, so an expired
              // watch after CoUninitialize shows that the call was destroyed without running.
              guard.reset();
              CoUninitialize();
              const bool dropped = watch.expired() && !ran;
              // Once the apartment has ended, the thread takes no more deliveries and the failure
              // sets ERROR_INVALID_THREAD_ID.
              const BOOL refused = !deliver_call(current_thread_id(), CallDelivery{{}, {}, [] {}});
              return dropped && refused && last_error() == ERROR_INVALID_THREAD_ID ? DWORD{0} : DWORD{1};
            }),
            0u);
}

class ApartmentTest : public ::testing::Test {
 protected:
  // ASSERT on S_OK rather than S_FALSE makes a test fail if an earlier test left an apartment open
  // on this thread.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // Posts from another thread, each message after a pause, so that the
  // apartment's thread is already waiting.
  static Thread post_later(DWORD thread_id, std::vector<UINT> messages) {
    Thread poster;
    // Messages are copied into the lambda, because the poster runs after post_later returns.
    EXPECT_TRUE(poster.start([thread_id, messages] {
      for (UINT m : messages) {
        sleep_ms(20);
        // wParam m + 1 and lParam 7 let the receiver check that the parameters travel with the
        // message; a failed post ends the poster with 1.
        if (!PostThreadMessage(thread_id, m, m + 1, 7)) return DWORD{1};
      }
      return DWORD{0};
    }));
    // The caller must join the returned thread.
    return poster;
  }
};

TEST_F(ApartmentTest, ThreadMessagesArriveInOrderThroughPeekAndGetUntilQuit) {
  const UINT first = WM_USER + 1;
  const UINT second = WM_USER + 5;
  Thread poster = post_later(current_thread_id(), {first, second, WM_QUIT});
  std::vector<UINT> got;
  MSG msg{};
  BOOL result;
  // GetMessage gives a positive value for ordinary messages and 0 once it takes WM_QUIT, which
  // ends the loop.
  while ((result = GetMessage(&msg, nullptr, 0, 0)) > 0) {
    got.push_back(msg.message);
    EXPECT_EQ(msg.wParam, msg.message + 1);
    EXPECT_EQ(msg.lParam, 7);
    EXPECT_EQ(DispatchMessage(&msg), 0);
    // The filter skips the first message; without PM_REMOVE the second stays.
    if (msg.message == first) {
      while (!PeekMessage(&msg, nullptr, second, second, PM_NOREMOVE)) sleep_ms(1);
      EXPECT_EQ(msg.message, second);
    }
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(got, (std::vector<UINT>{first, second}));
  EXPECT_EQ(poster.join(10000), WAIT_OBJECT_0);
  EXPECT_EQ(poster.exit_code(), 0u);
  // WM_QUIT was the last message posted, so the queue is now empty.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

  // Only threads with a queue take messages.
  Event stop = Event::create(true, false);
  Thread plain;
  // The thread blocks on stop, so its id stays valid while the post is tried.
  ASSERT_TRUE(plain.start([&] { return stop.wait(); }));
  EXPECT_FALSE(PostThreadMessage(plain.id(), WM_USER, 0, 0));
  EXPECT_EQ(last_error(), ERROR_INVALID_THREAD_ID);
  stop.set();
}

TEST_F(ApartmentTest, MessageWaitWakesWhileTheQueueHoldsAMessage) {
  Event object = Event::create(true, false);
  Waitable* handles[] = {&object};
  // No object is signalled and the queue is empty, so the 30 ms wait times out.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);

  Thread poster = post_later(current_thread_id(), {WM_USER});
  // The index one past the last handle stands for the queue.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  // Seen but still queued: it wakes the next wait as well.
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  // A signalled object comes first; without a mask the queue wakes nothing.
  object.set();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  object.reset();
  // With a wake mask of 0 the queued message is ignored.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  // Waiting for all objects together with the queue is refused with WAIT_FAILED.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
}

TEST_F(ApartmentTest, PumpingWaitRunsQueuedCallsAndLeavesThreadMessagesQueued) {
  const CallerIdentity remote{4242, 1001, 1002};
  CallerIdentity seen_in_call;
  DWORD ran_on = 0;
  const DWORD me = current_thread_id();
  // Posted before the wait, this message must survive every pumping_wait below.
  ASSERT_TRUE(PostThreadMessage(me, WM_USER + 2, 0, 0));
  Thread caller;
  ASSERT_TRUE(caller.start([&] {
    sleep_ms(20);
    return DWORD(deliver_call(me, CallDelivery{{}, remote, [&] {
                                                 seen_in_call = caller_identity();
                                                 ran_on = current_thread_id();
                                               }}));
  }));
  Event never = Event::create(true, false);
  Waitable* objects[] = {&never};
  // never is not set, so WAIT_OBJECT_0 + 1 can only come from the delivered call having run.
  EXPECT_EQ(pumping_wait(objects, 10000), WAIT_OBJECT_0 + 1);
  caller.join();
  EXPECT_EQ(caller.exit_code(), DWORD(TRUE));
  EXPECT_EQ(ran_on, me);
  EXPECT_EQ(seen_in_call, remote);
  // The remote identity lasts only for the call; afterwards this thread is back to its own.
  EXPECT_EQ(caller_identity(), own_identity());

  // The posted message neither wakes the wait nor leaves the queue.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pumping_wait(objects, 50), WAIT_TIMEOUT);
  // 45 ms rather than 50 leaves room for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  never.set();
  EXPECT_EQ(pumping_wait(objects, 0), WAIT_OBJECT_0);
}

// An object that records its end, for the calls that release it.
class Tracked final : public IUnknown {
 public:
  explicit Tracked(std::vector<std::string>& log) : log_(log) {}
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // At zero the object logs "destroyed" before deleting itself, so the log shows when the last
  // reference went.
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      log_.push_back("destroyed");
      delete this;
    }
    return left;
  }

 private:
  ~Tracked() = default;
  std::vector<std::string>& log_;
  ULONG references_ = 1;
};

TEST_F(ApartmentTest, ACallWaitingInAPumpingWaitLetsTheNextRunNestedAndKeepsItsObject) {
  std::vector<std::string> log;
  auto* object = new Tracked(log);
  ComPtr<IUnknown> client = ComPtr<IUnknown>::attach(object);
  Event done = Event::create(true, false);
  const DWORD me = current_thread_id();
  // Both deliveries are queued before either runs, and each carries a ComPtr to the object.
  ASSERT_TRUE(deliver_call(me, CallDelivery{ComPtr<IUnknown>(object), {}, [&] {
                                              log.push_back("first begins");
                                              Waitable* objects[] = {&done};
                                              DWORD r;
                                              // The loop goes on while the wake comes from the
                                              // queue; the second call runs nested inside this
                                              // wait and sets done.
                                              while ((r = pumping_wait(objects, 10000)) == WAIT_OBJECT_0 + 1) {
                                              }
                                              log.push_back(r == WAIT_OBJECT_0 ? "first ends" : "first timed out");
                                            }}));
  // The client lets go of the object in the nested call.
  ASSERT_TRUE(deliver_call(me, CallDelivery{ComPtr<IUnknown>(object), {}, [&] {
                                              client.reset();
                                              log.push_back("second");
                                              done.set();
                                            }}));
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kCallDeliveryMessage);
  DispatchMessage(&msg);
  EXPECT_EQ(log, (std::vector<std::string>{"first begins", "second", "first ends", "destroyed"}));
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(CallerIdentityTest, IsTheOwnProcessUnlessAScopeStandsInForAnother) {
  // Without a scope, the caller is this process with its real user and group ids.
  const CallerIdentity own{current_process_id(), static_cast<DWORD>(getuid()), static_cast<DWORD>(getgid())};
  EXPECT_EQ(own_identity(), own);
  EXPECT_EQ(caller_identity(), own);
  {
    ScopedCallerIdentity outer({1, 2, 3});
    {
      ScopedCallerIdentity inner({4, 5, 6});
      EXPECT_EQ(caller_identity(), (CallerIdentity{4, 5, 6}));
      // Other threads keep their own.
      EXPECT_EQ(on_thread([&] { return caller_identity() == own ? DWORD{0} : DWORD{1}; }), 0u);
    }
    EXPECT_EQ(caller_identity(), (CallerIdentity{1, 2, 3}));
  }
  EXPECT_EQ(caller_identity(), own);
}

}  // namespace
}  // namespace platform
