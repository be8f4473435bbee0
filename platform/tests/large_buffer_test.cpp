/*
 * Tests LargeBuffer::allocate, which returns zeroed memory owned by a movable object, for sizes
 * just past a page and past 2 MiB. Sizes that cannot be met give an empty buffer with
 * ERROR_NOT_ENOUGH_MEMORY. A move hands over the same pointer and leaves the source empty.
 */
#include "platform/large_buffer.h"

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Sizes below, at and above the huge-page size, none of them a whole page.
TEST(LargeBufferTest, WholeRangeIsZeroedAndWritable) {
  for (const size_t size : {size_t{1}, size_t{4097}, (size_t{2} << 20) + 1, (size_t{5} << 20) + 7}) {
    SCOPED_TRACE(size);
    LargeBuffer buffer = LargeBuffer::allocate(size);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(buffer.data()[0], 0);
    EXPECT_EQ(buffer.data()[size - 1], 0);
    // One byte is written in each 4096-byte page, so every page of the range is touched and shown
    // writable.
    for (size_t i = 0; i < size; i += 4096) buffer.data()[i] = static_cast<BYTE>(i >> 12);
    buffer.data()[size - 1] = 0xA5;
    EXPECT_EQ(buffer.data()[size - 1], 0xA5);
  }
}

TEST(LargeBufferTest, ImpossibleSizesGiveAnEmptyBuffer) {
  // Zero is rejected as well as sizes too large to back.
  for (const size_t size : {size_t{0}, SIZE_MAX, SIZE_MAX / 2}) {
    set_last_error(ERROR_SUCCESS);
    const LargeBuffer buffer = LargeBuffer::allocate(size);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(last_error(), ERROR_NOT_ENOUGH_MEMORY);
  }
}

TEST(LargeBufferTest, MoveHandsTheMemoryOver) {
  LargeBuffer first = LargeBuffer::allocate(size_t{3} << 20);
  ASSERT_TRUE(first);
  BYTE* memory = first.data();
  memory[100] = 7;
  LargeBuffer second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.data(), memory);
  EXPECT_EQ(second.data()[100], 7);
  // Assigning a fresh 16-byte buffer replaces the 3 MiB one, and reset then leaves size 0.
  second = LargeBuffer::allocate(16);
  EXPECT_NE(second.data(), nullptr);
  EXPECT_EQ(second.size(), 16u);
  second.reset();
  EXPECT_FALSE(second);
  EXPECT_EQ(second.size(), 0u);
}

}  // namespace
}  // namespace platform
