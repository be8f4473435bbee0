// A page's rows encoded on a thread of their own, so that the image is
// written while the scanner still delivers it: the read loop fills blocks of
// whole lines and hands them over through a bounded queue; the encoder
// writes their rows into the PNG and gives the blocks back. When writing
// fails the encoder stops and every later call says so; destroying the
// encoder stops it at once, dropping what is still queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "png_writer.h"

namespace scantool {

class PageEncoder {
 public:
  // Blocks of `block_lines` lines of `line_bytes` each, `blocks` of them.
  PageEncoder(PngWriter& png, size_t line_bytes, size_t block_lines, size_t blocks);
  ~PageEncoder();
  PageEncoder(const PageEncoder&) = delete;
  PageEncoder& operator=(const PageEncoder&) = delete;

  // A block to fill, waiting while every block is queued; empty once
  // writing failed.
  std::span<uint8_t> free_block();
  // Queues the first `bytes` (whole lines) of the block free_block() gave.
  void submit(size_t bytes);
  // Waits until every queued row is written and ends the encoder; false
  // when writing failed.
  bool finish();

 private:
  struct Filled {
    uint8_t* data;
    size_t bytes;
  };
  void run();

  PngWriter& png_;
  const size_t line_bytes_;
  std::vector<std::vector<uint8_t>> storage_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t*> free_;
  std::deque<Filled> queue_;
  uint8_t* lent_ = nullptr;  // the block the reader fills
  bool finishing_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace scantool
