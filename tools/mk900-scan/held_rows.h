// A page's rows kept in memory until the page ends, for a page whose rows'
// place in the image is known only then (the rear side of a unit that scans
// it in a pass of its own, starting at the sheet's bottom edge). Filled like
// the page encoder: free_block, then submit of whole rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace scantool {

class HeldRows {
 public:
  // Rows of `line` bytes, taken `block_rows` at a time.
  HeldRows(size_t line, size_t block_rows) : line_(line), block_(line * block_rows) {}

  // Room for the next rows; empty when memory ran out.
  std::span<uint8_t> free_block();
  // Keeps the first `bytes` (whole rows) of the block free_block() gave.
  void submit(size_t bytes) { used_ += bytes; }
  uint32_t rows() const { return static_cast<uint32_t>(used_ / line_); }
  // The rows kept, in order.
  std::span<const uint8_t> bytes() const { return {bytes_.data(), used_}; }
  // Why free_block() gave nothing.
  std::string failure() const { return "not enough memory to hold the page"; }

 private:
  size_t line_;
  size_t block_;
  size_t used_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace scantool
