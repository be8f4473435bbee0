#include "platform/semaphore.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
