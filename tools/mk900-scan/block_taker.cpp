#include "block_taker.h"

#include <chrono>

namespace scantool {
namespace {

// How long the thread sleeps at most before it looks for a stop again; a
// filled block wakes it at once.
constexpr ULONG kTakeWaitMs = 20;
// How long wait_drained sleeps at most before it looks at the ring again.
constexpr auto kDrainWait = std::chrono::milliseconds(20);

}  // namespace

BlockTaker::BlockTaker(std::unique_ptr<RasterPayload> reader, Take take)
    : reader_(std::move(reader)), take_(std::move(take)), thread_([this] { run(); }) {}

BlockTaker::~BlockTaker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockTaker::start() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
}

uint64_t BlockTaker::taken() {
  std::lock_guard lock(mutex_);
  return taken_;
}

void BlockTaker::run() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ || stop_; });
  }
  LONG reached = 0;
  const auto take = [&](std::span<const uint8_t> data, LONG boundary) {
    if (!take_(data)) return false;
    // Told before the block is freed: a ring seen drained after it shows
    // the end of the page too.
    std::lock_guard lock(mutex_);
    ++taken_;
    ended_ = boundary >= kBoundaryPage;
    return true;
  };
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_ || ended_) break;
    }
    const HRESULT hr = reader_->take_next(take, reached, kTakeWaitMs);
    if (hr == S_FALSE) continue;
    {
      std::lock_guard lock(mutex_);
      failed_ = hr != S_OK;
    }
    changed_.notify_all();
    if (hr != S_OK) break;
  }
}

BlockTaker::Drained BlockTaker::wait_drained(RasterPayload& ring) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failed_) return Drained::failed;
    if (ended_) return Drained::page_ended;
    lock.unlock();
    const bool filled = ring.any_filled();
    lock.lock();
    if (!filled) return ended_ ? Drained::page_ended : Drained::more;
    const uint64_t seen = taken_;
    changed_.wait_for(lock, kDrainWait, [&] { return failed_ || taken_ != seen; });
  }
}

}  // namespace scantool
