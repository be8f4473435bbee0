// The consumer side of a pipeline host's ring on a thread of its own: it
// takes each block the scanner fills as soon as it is handed on, while the
// scanner fills the next ones, so that the scanner's Read and the host's
// work on the blocks run side by side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "raster_payload.h"

namespace scantool {

class BlockTaker {
 public:
  using Take = std::function<bool(std::span<const uint8_t>)>;

  // Takes blocks of `reader` (a second consumer of the scanner's ring,
  // RasterPayload::reader) with `take` once start() was called.
  BlockTaker(std::unique_ptr<RasterPayload> reader, Take take);
  // Stops taking (within the thread's wait bound) and joins the thread.
  ~BlockTaker();
  BlockTaker(const BlockTaker&) = delete;
  BlockTaker& operator=(const BlockTaker&) = delete;

  // Lets the thread take blocks (once the first Produce handed its
  // Operation document on, which the first take may read).
  void start();

  enum class Drained { more, page_ended, failed };
  // Waits until `ring` (the scanner's side of the same ring) holds no filled
  // block any more, or the thread failed: more when the page goes on,
  // page_ended when a block at the end of the page or job was taken, failed
  // when a block could not be taken.
  Drained wait_drained(RasterPayload& ring);
  // The blocks taken so far.
  uint64_t taken();

 private:
  void run();

  std::unique_ptr<RasterPayload> reader_;
  const Take take_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool stop_ = false;
  bool failed_ = false;
  bool ended_ = false;
  uint64_t taken_ = 0;
  std::thread thread_;
};

}  // namespace scantool
