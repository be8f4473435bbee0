#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/testing/temp_root.h"
#include "platform/thread.h"

namespace platform {
namespace {

// Each library reaches the layer through its own code; the layer's state
// (the process hub, the thread queues) must be the one the program sees.
class PlatformStateTest : public ::testing::Test {
 protected:
  Module first_ = Module::load(testing::build_lib_dir(), "libmk900_test_platform_user_a.so");
  Module second_ = Module::load(testing::build_lib_dir(), "libmk900_test_platform_user_b.so");
};

TEST_F(PlatformStateTest, AnUnnamedEventSetInOneLibraryWakesAWaiterInAnother) {
  ASSERT_TRUE(first_ && second_);
  auto* set = first_.function<BOOL(Event*)>("mk900_test_set_event");
  auto* wait = second_.function<DWORD(Event*, DWORD)>("mk900_test_wait_event");
  ASSERT_TRUE(set && wait);
  Event event = Event::create(false, false);
  Event waiting = Event::create(true, false);
  Thread waiter;
  ASSERT_TRUE(waiter.start([&] {
    waiting.set();
    return wait(&event, 10000);
  }));
  ASSERT_EQ(waiting.wait(10000), WAIT_OBJECT_0);
  sleep_ms(20);  // let the waiter go to sleep on the hub
  EXPECT_TRUE(set(&event));
  // Well before the waiter's own time-out, after which it would find the
  // event set even without a wake-up.
  EXPECT_EQ(waiter.join(5000), WAIT_OBJECT_0) << "the set did not wake the waiter";
  waiter.join();
  EXPECT_EQ(waiter.exit_code(), WAIT_OBJECT_0);
}

TEST_F(PlatformStateTest, AMessagePostedFromALibraryReachesTheProgramsApartment) {
  ASSERT_TRUE(first_);
  auto* post = first_.function<BOOL(DWORD, UINT)>("mk900_test_post");
  ASSERT_TRUE(post);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_TRUE(post(current_thread_id(), WM_USER + 3));
  MSG msg{};
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 3u);
  CoUninitialize();
}

}  // namespace
}  // namespace platform
