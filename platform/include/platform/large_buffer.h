// Large private working memory (a scan job's page rings): one block of its
// own, which the system may back with huge pages, so that writing it the
// first time costs a few page faults instead of one per 4 KiB. Freed to the
// system when the object goes away.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

class LargeBuffer {
 public:
  // `size` bytes (> 0), zero-filled; an empty buffer with last_error()
  // ERROR_NOT_ENOUGH_MEMORY when the memory cannot be had.
  static LargeBuffer allocate(size_t size);

  LargeBuffer() = default;
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() { reset(); }

  BYTE* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  LargeBuffer(BYTE* data, size_t size, size_t mapped) : data_(data), size_(size), mapped_(mapped) {}

  BYTE* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped at data_ (size_ rounded up)
};

}  // namespace platform
