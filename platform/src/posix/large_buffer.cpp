/*
 * Allocates large anonymous buffers with mmap. Requests under 2 MiB are rounded up to whole pages.
 * Larger ones are rounded to whole 2 MiB units at a 2 MiB-aligned address and advised toward huge
 * pages. The buffer keeps the requested size and the mapped length; reset and move assignment
 * unmap by the mapped length.
 */
#include "platform/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

LargeBuffer LargeBuffer::allocate(size_t size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // The bound keeps round_up and the extra huge page from overflowing size_t.
  if (size == 0 || size > SIZE_MAX - 2 * kHugePage) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  if (size < kHugePage) {
    const size_t mapped = round_up(size, page);
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      set_last_error(ERROR_NOT_ENOUGH_MEMORY);
      return {};
    }
    return LargeBuffer(static_cast<BYTE*>(base), size, mapped);
  }
  // Huge pages need 2 MiB-aligned ranges: map one huge page more, keep the
  // aligned part and give the rest back.
  const size_t mapped = round_up(size, kHugePage);
  void* base = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  const auto start = reinterpret_cast<uintptr_t>(base);
  // With start 1 MiB past a 2 MiB boundary, 1 MiB of head is unmapped and the tail is 2 MiB - 1
  // MiB = 1 MiB; with an aligned start, the whole extra page is the tail.
  const uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(base, aligned - start);
  const size_t tail = kHugePage - (aligned - start);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + mapped), tail);
  // Advice only: without huge pages the memory works the same.
  ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
  return LargeBuffer(reinterpret_cast<BYTE*>(aligned), size, mapped);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void LargeBuffer::reset() {
  // The mapped length, not the requested size, is what was mapped, so it is what gets unmapped.
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace platform
