// The access-control bracket: the job state's fast refusal, recursion, the
// object without a mutex, and the device mutex across processes.
#include "cmddriver/access_ctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cmddriver/driver_state.h"
#include "cmddriver/testing/transport_fixture.h"

namespace {

using cmddriver::testing::Child;
using cmddriver::testing::Signal;

constexpr char kDevice[] = "usb#vid_f4a1&pid_f900#hvn90001234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class AccessCtrlTest : public cmddriver::testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_TRUE(access_.InitialAccessCtrl(kDevice));
  }

  // Enters from another thread; whether it got in and how long it took.
  static std::pair<BOOL, std::chrono::milliseconds> enter_from_other_thread() {
    BOOL entered = FALSE;
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
      CAccessCtrl mine;
      mine.InitialAccessCtrl(kDevice);
      const CAccessCtrl::Scope scope(mine, "other");
      entered = static_cast<bool>(scope);
    });
    other.join();
    return {entered, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }

  CAccessCtrl access_;
};

TEST_F(AccessCtrlTest, JobStateRefusesEveryEntryAtOnceButLeavesSucceed) {
  ASSERT_TRUE(access_.AccessCtrl("MultiThreadProc", CTRL_JOB, FALSE));
  EXPECT_EQ(gCtrlState, CTRL_JOB);
  // Even the owning thread is refused, without waiting.
  gErrorCode = 0;
  EXPECT_FALSE(access_.AccessCtrl("Get_Light_Status", CTRL_COMMAND, FALSE));
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_EQ(gCtrlState, CTRL_JOB);
  EXPECT_TRUE(access_.AccessCtrl("MultiThreadProc", CTRL_IDLE, TRUE));
  EXPECT_EQ(gCtrlState, CTRL_IDLE);
  // The mutex is free again for other threads.
  EXPECT_TRUE(enter_from_other_thread().first);
}

TEST_F(AccessCtrlTest, OwnerMayEnterAgainAndMustLeaveAsOften) {
  ASSERT_TRUE(access_.AccessCtrl("outer", CTRL_COMMAND, FALSE));
  ASSERT_TRUE(access_.AccessCtrl("inner", CTRL_COMMAND, FALSE));
  EXPECT_TRUE(access_.AccessCtrl("inner", CTRL_IDLE, TRUE));
  EXPECT_EQ(gCtrlState, CTRL_IDLE);  // the state does not count entries
  // Still held once: another thread cannot get in within the wait.
  const auto [entered, waited] = enter_from_other_thread();
  EXPECT_FALSE(entered);
  EXPECT_GE(waited, std::chrono::milliseconds(kMutexLockTimeoutMs - 100));
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_TRUE(access_.AccessCtrl("outer", CTRL_IDLE, TRUE));
  EXPECT_TRUE(enter_from_other_thread().first);
}

// The scope of one exchange leaves what it entered when it ends; a refused
// one leaves nothing, so the job that refused it keeps the device.
TEST_F(AccessCtrlTest, ScopeLeavesOnlyWhatItEntered) {
  {
    const CAccessCtrl::Scope scope(access_, "Get_Light_Status");
    ASSERT_TRUE(scope);
    EXPECT_EQ(gCtrlState, CTRL_COMMAND);
  }
  EXPECT_EQ(gCtrlState, CTRL_IDLE);
  EXPECT_TRUE(enter_from_other_thread().first);

  ASSERT_TRUE(access_.AccessCtrl("MultiThreadProc", CTRL_JOB, FALSE));
  gErrorCode = 0;
  {
    const CAccessCtrl::Scope refused(access_, "Get_Light_Status");
    EXPECT_FALSE(refused);
    EXPECT_EQ(gErrorCode, kErrBusy);
  }
  EXPECT_EQ(gCtrlState, CTRL_JOB);
  EXPECT_TRUE(access_.AccessCtrl("MultiThreadProc", CTRL_IDLE, TRUE));
}

TEST_F(AccessCtrlTest, ObjectWithoutMutexGrantsAndStillSetsTheState) {
  CAccessCtrl none;
  EXPECT_TRUE(none.AccessCtrl("probe", CTRL_COMMAND, FALSE));
  EXPECT_EQ(gCtrlState, CTRL_COMMAND);
  EXPECT_TRUE(none.AccessCtrl("probe", CTRL_IDLE, TRUE));
  EXPECT_EQ(gCtrlState, CTRL_IDLE);
  access_.ReleaseAccessCtrl();
  EXPECT_TRUE(access_.AccessCtrl("released", CTRL_COMMAND, FALSE));
}

// A process killed inside the bracket: the next entry takes the device at
// once, as its own, instead of failing with busy.
TEST_F(AccessCtrlTest, ProcessKilledInsideTheBracketDoesNotLockTheDeviceOut) {
  Signal entered;
  Child child([&] {
    if (!access_.AccessCtrl("MultiThreadProc", CTRL_JOB, FALSE)) return 1;
    entered.raise();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(entered.wait());
  child.kill();
  child.wait();

  gErrorCode = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(access_.AccessCtrl("Get_Light_Status", CTRL_COMMAND, FALSE));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kMutexLockTimeoutMs));
  EXPECT_EQ(gErrorCode, 0u);
  EXPECT_EQ(gCtrlState, CTRL_COMMAND);
  EXPECT_TRUE(access_.AccessCtrl("Get_Light_Status", CTRL_IDLE, TRUE));
  EXPECT_TRUE(enter_from_other_thread().first);
}

}  // namespace
