// What a device answers in one fuzz input: the input's bytes, taken in order
// by the transfers that read from the device. A read longer than what is
// left fails, as a device that stops answering makes it fail.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzing {

class ScriptedAnswers {
 public:
  ScriptedAnswers(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  // The next `n` bytes into `out`; false (nothing taken) when fewer are left.
  bool take(void* out, size_t n) {
    if (n > left_) return false;
    if (n != 0) std::memcpy(out, data_, n);
    data_ += n;
    left_ -= n;
    return true;
  }
  // Up to `n` of the next bytes into `out`; how many came.
  size_t take_some(void* out, size_t n) {
    const size_t k = std::min(n, left_);
    take(out, k);
    return k;
  }
  // The next byte, 0 when none is left.
  uint8_t byte() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
  // The next little-endian 16-bit value (0 for missing bytes).
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  size_t left() const { return left_; }

 private:
  const uint8_t* data_;
  size_t left_;
};

}  // namespace fuzzing
