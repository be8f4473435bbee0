// The page store keeps its rings' memory from one job to the next, within
// the budget, and gives it back once no job took it for the idle time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cmddriver/job/kept_memory.h"
#include "cmddriver/job/page_store.h"

namespace {

constexpr ULONGLONG kGiB = ULONGLONG{1} << 30;
constexpr ULONGLONG kMiB = ULONGLONG{1} << 20;

class PageStoreKeep : public ::testing::Test {
 protected:
  void SetUp() override { cmddriver::SetTotalMemoryOverride(8 * kGiB); }
  void TearDown() override { cmddriver::SetTotalMemoryOverride(0); }

  // A memory-mode job of one data-in ring of `bytes`: its block's memory.
  static BYTE* Reserve(cmddriver::PageStore& store, ULONGLONG bytes) {
    cmddriver::PageStore::Request request;
    request.pageBytes[THREADID_DATAIN] = bytes;
    bool used[kStageCount] = {true, false, false, false, false};
    BOOL batch = FALSE;
    EXPECT_TRUE(store.MakeHeaders());
    EXPECT_TRUE(store.Reserve(request, used, batch));
    EXPECT_FALSE(store.useDisk);
    return store.sets[THREADID_DATAIN] ? store.sets[THREADID_DATAIN]->pPageList->pOffset : nullptr;
  }
};

TEST_F(PageStoreKeep, NextJobRunsOnTheMemoryOfTheJobBeforeAndALargerOneGivesItBackFirst) {
  cmddriver::PageStore store;
  BYTE* first = Reserve(store, 4 * kMiB);
  ASSERT_NE(first, nullptr);
  first[4 * kMiB - 1] = 0x5A;
  store.Release();
  EXPECT_EQ(store.KeptBytes(), 4 * kMiB);

  // A smaller page fits the kept block.
  BYTE* second = Reserve(store, 3 * kMiB);
  EXPECT_EQ(second, first);
  EXPECT_EQ(store.KeptBytes(), 0u) << "in use by the job";
  store.Release();

  // A larger page does not: the kept block goes before the new one is made.
  ASSERT_NE(Reserve(store, 6 * kMiB), nullptr);
  EXPECT_EQ(store.KeptBytes(), 0u);
  store.Release();
  EXPECT_EQ(store.KeptBytes(), 6 * kMiB);
}

TEST(KeptMemory, KeepsWithinTheBudgetAndGivesBackAfterTheIdleTime) {
  cmddriver::KeptMemory kept(std::chrono::milliseconds(20));
  kept.keep(platform::LargeBuffer::allocate(8192), 12288);
  kept.keep(platform::LargeBuffer::allocate(8192), 12288);
  EXPECT_EQ(kept.held(), 8192u) << "the second buffer would pass the budget";
  // Given back once 20 ms passed without a keep (the bound only keeps a
  // timer that never fires from hanging the test).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (kept.held() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(kept.held(), 0u);
  EXPECT_FALSE(kept.take(1)) << "nothing left to take";
}

}  // namespace
