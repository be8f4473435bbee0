// The line a read handed out in part: a read that takes whole lines from
// the page but is asked for less than a line's end keeps the line here, and
// the next reads take its rest before anything else. A page's start forgets
// it.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/types.h"

namespace cmddriver {

class LineCarry {
 public:
  // Room for a line of `bytes`, to be written through line(); throws
  // std::bad_alloc when it cannot be had.
  void reserve(DWORD bytes) {
    if (line_.size() < bytes) line_.resize(bytes);
  }
  BYTE* line() { return line_.data(); }
  // The line's bytes from `from` up to `to` wait for the next reads.
  void hold(DWORD from, DWORD to) {
    offset_ = from;
    held_ = to - from;
  }
  // Copies up to n waiting bytes to `out`; returns how many.
  DWORD take(BYTE* out, DWORD n) {
    const DWORD k = std::min(n, held_);
    if (k != 0) std::memcpy(out, line_.data() + offset_, k);
    offset_ += k;
    held_ -= k;
    return k;
  }
  DWORD held() const { return held_; }
  void forget() { held_ = 0; }

 private:
  std::vector<BYTE> line_;
  DWORD held_ = 0;
  DWORD offset_ = 0;
};

}  // namespace cmddriver
