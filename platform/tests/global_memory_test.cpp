/*
 * Exercises GlobalAlloc, GlobalLock, GlobalUnlock, GlobalSize and GlobalFree as supplied by
 * platform/global_memory.h. A moveable block's handle differs from the address GlobalLock returns,
 * each lock needs its own unlock, freed and unknown handles are refused, and only moveable,
 * non-empty allocations succeed. global_memory_blocks() counts live blocks, so tests compare it
 * before and after to show every block was released, including under four threads at once.
 */
#include "platform/global_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(GlobalMemory, AMoveableBlockIsReachedByLockingItsHandle) {
  const size_t before = global_memory_blocks();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 22);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(global_memory_blocks(), before + 1);
  EXPECT_EQ(GlobalSize(block), 22u);

  auto* data = static_cast<BYTE*>(GlobalLock(block));
  ASSERT_NE(data, nullptr);
  // The handle is not the data address; callers must lock to reach the memory.
  EXPECT_NE(static_cast<void*>(data), block);
  EXPECT_EQ(std::vector<BYTE>(data, data + 22), std::vector<BYTE>(22, 0));
  std::memset(data, 0xAB, 22);
  // A second lock gives the same address and needs its own unlock.
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_TRUE(GlobalUnlock(block));
  // With the lock count back at zero, this unlock returns FALSE yet leaves ERROR_SUCCESS. Only the
  // extra unlock after it reports ERROR_NOT_LOCKED.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(last_error(), ERROR_NOT_LOCKED);

  // GlobalFree returns null on success.
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(global_memory_blocks(), before);
}

TEST(GlobalMemory, UnknownAndFreedHandlesFailWithoutReachingMemory) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(block, nullptr);
  void* address = GlobalLock(block);
  ASSERT_EQ(GlobalFree(block), nullptr);  // freed while locked, as Windows allows

  // The freed handle, the address its lock returned and null are all refused; GlobalFree hands
  // back its argument on failure.
  for (HGLOBAL handle : {block, address, static_cast<HGLOBAL>(nullptr)}) {
    // Clearing the error first proves each GlobalLock sets ERROR_INVALID_HANDLE itself.
    set_last_error(0);
    EXPECT_EQ(GlobalLock(handle), nullptr);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GlobalUnlock(handle));
    EXPECT_EQ(GlobalSize(handle), 0u);
    EXPECT_EQ(GlobalFree(handle), handle);
  }
  // A new block never gets the freed handle back.
  HGLOBAL next = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(next, block);
  GlobalFree(next);
}

TEST(GlobalMemory, OnlyMoveableBlocksOfSomeSizeAreServed) {
  // Flags 0, GMEM_ZEROINIT without GMEM_MOVEABLE, and a moveable block of 0 bytes all fail with
  // ERROR_INVALID_PARAMETER.
  for (auto [flags, bytes] : {std::pair<UINT, SIZE_T>{0, 8}, {GMEM_ZEROINIT, 8}, {GMEM_MOVEABLE, 0}}) {
    set_last_error(0);
    EXPECT_EQ(GlobalAlloc(flags, bytes), nullptr) << flags << " " << bytes;
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  }
}

// Four threads run 500 alloc-lock-write-unlock-free rounds each, 2000 blocks in all; the count
// must return to its starting value.
TEST(GlobalMemory, ThreadsAllocateLockAndFreeAtOnce) {
  const size_t before = global_memory_blocks();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
        auto* data = static_cast<BYTE*>(GlobalLock(block));
        data[0] = static_cast<BYTE>(t);
        GlobalUnlock(block);
        GlobalFree(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(global_memory_blocks(), before);
}

}  // namespace
}  // namespace platform
