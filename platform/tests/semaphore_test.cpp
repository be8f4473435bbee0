#include "platform/semaphore.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/event.h"

#include "object_child.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

using testing::ObjectChild;
using SemaphoreTest = testing::RootTest;

TEST_F(SemaphoreTest, CountsAreCheckedAtCreation) {
  struct Case {
    LONG initial, maximum;
  } bad[] = {{2, 1}, {0, 0}, {-1, 1}, {1, -1}};
  for (const Case& c : bad) {
    EXPECT_FALSE(Semaphore::create(c.initial, c.maximum)) << c.initial << "/" << c.maximum;
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Semaphore::create("Global\\Bad", c.initial, c.maximum));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Semaphore::create("Global\\Tracked", 0, kMaximumTrackedCount, SemaphoreHolders::tracked));
  EXPECT_FALSE(Semaphore::create("Global\\TooMany", 0, kMaximumTrackedCount + 1, SemaphoreHolders::tracked));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
}

TEST_F(SemaphoreTest, WaitsTakeAndReleasesGiveBackUpToTheMaximum) {
  for (bool named : {false, true}) {
    Semaphore semaphore = named ? Semaphore::create("Global\\MK900LLD_123", 2, 3) : Semaphore::create(2, 3);
    ASSERT_TRUE(semaphore);
    EXPECT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(semaphore.wait(10), WAIT_TIMEOUT);

    LONG previous = -1;
    EXPECT_FALSE(semaphore.release(4, &previous));
    EXPECT_EQ(last_error(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);
    EXPECT_FALSE(semaphore.release(0));
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(semaphore.release(3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(semaphore.release(1, &previous));
    EXPECT_EQ(last_error(), ERROR_TOO_MANY_POSTS) << "the count was left at the maximum";
    EXPECT_TRUE(semaphore.wait(0) == WAIT_OBJECT_0 && semaphore.release(1, &previous));
    EXPECT_EQ(previous, 2);
  }
}

TEST_F(SemaphoreTest, OneCountSerialisesProcesses) {
  Semaphore semaphore = Semaphore::create("Global\\MK900LLD_0001", 1, 1);
  ASSERT_TRUE(semaphore);
  EXPECT_EQ(ObjectChild({"take-semaphore", "Global\\MK900LLD_0001"}).exit_status(), 0);
  // The first child ended holding the count; nothing gives it back.
  EXPECT_EQ(ObjectChild({"take-semaphore", "Global\\MK900LLD_0001"}).exit_status(), 2);
  EXPECT_EQ(semaphore.wait(0), WAIT_TIMEOUT);
  ASSERT_TRUE(semaphore.release());
  EXPECT_EQ(ObjectChild({"take-semaphore", "Global\\MK900LLD_0001"}).exit_status(), 0);
}

// With its holders tracked, the count of a process that ends holding it comes
// back while others keep the semaphore open: one that exits, and one killed
// and not yet collected by its parent.
TEST_F(SemaphoreTest, TrackedCountOfAnEndedHolderComesBack) {
  Semaphore semaphore = Semaphore::create("Global\\MK900LLD_0002", 1, 1, SemaphoreHolders::tracked);
  ASSERT_TRUE(semaphore);
  EXPECT_EQ(ObjectChild({"take-semaphore", "Global\\MK900LLD_0002"}).exit_status(), 0);
  EXPECT_EQ(ObjectChild({"take-semaphore", "Global\\MK900LLD_0002"}).exit_status(), 0);

  Event ready = Event::create("ready", false, false);
  ObjectChild holder({"hold-semaphore", "Global\\MK900LLD_0002", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  EXPECT_EQ(semaphore.wait(50), WAIT_TIMEOUT);
  ::kill(holder.pid(), SIGKILL);
  EXPECT_EQ(semaphore.wait(10000), WAIT_OBJECT_0);
  // Held by this process now: another process finds no count.
  EXPECT_EQ(ObjectChild({"take-semaphore", "Global\\MK900LLD_0002"}).exit_status(), 2);
  EXPECT_TRUE(semaphore.release());
}

// A tracked release gives back the caller's counts, then those no process
// holds; never another living holder's.
TEST_F(SemaphoreTest, TrackedReleaseGivesBackOwnAndUnheldCountsOnly) {
  Semaphore semaphore = Semaphore::create("Global\\Counted", 1, 3, SemaphoreHolders::tracked);
  ASSERT_TRUE(semaphore);
  Event ready = Event::create("ready", false, false);
  ObjectChild holder({"hold-semaphore", "Global\\Counted", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  LONG previous = -1;
  EXPECT_TRUE(semaphore.release(2, &previous));  // the two kept back at creation
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
  EXPECT_FALSE(semaphore.release(3));  // one of them is the child's
  EXPECT_EQ(last_error(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(semaphore.release(2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(semaphore.wait(0), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace platform
