/*
 * Keeps large buffers of finished jobs for reuse within a byte budget. keep adds one and restarts
 * the idle clock, and take hands out the smallest one that fits. A timer thread, started by the
 * first keep, frees them all once the idle time passes with no keep. buffers_, last_keep_ and
 * stop_ are shared under one mutex.
 */
#include "cmddriver/job/kept_memory.h"

#include <algorithm>
#include <utility>

namespace cmddriver {

KeptMemory::KeptMemory(std::chrono::milliseconds idle) : idle_(idle) {}

KeptMemory::~KeptMemory() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (timer_.joinable()) timer_.join();
}

platform::LargeBuffer KeptMemory::take(size_t size) {
  std::unique_lock lock(mutex_);
  auto best = buffers_.end();
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
    // Best fit: given buffers of 6 and 10 MiB, a 4 MiB request takes the 6 MiB one.
    if (it->size() >= size && (best == buffers_.end() || it->size() < best->size())) best = it;
  }
  if (best == buffers_.end()) {
    // No fit drops every kept buffer; freed releases them on return, after the lock is let go.
    std::vector<platform::LargeBuffer> freed = std::move(buffers_);
    buffers_.clear();
    lock.unlock();
    return {};
  }
  platform::LargeBuffer taken = std::move(*best);
  buffers_.erase(best);
  return taken;
}

void KeptMemory::keep(platform::LargeBuffer memory, size_t budget) {
  if (!memory) return;
  std::unique_lock lock(mutex_);
  size_t total = memory.size();
  for (const platform::LargeBuffer& buffer : buffers_) total += buffer.size();
  if (total > budget) return;  // `memory` goes back to the system here
  buffers_.push_back(std::move(memory));
  last_keep_ = std::chrono::steady_clock::now();
  // The timer starts with the first buffer kept: a process that never scans
  // has no thread for it.
  if (!timer_.joinable()) timer_ = std::thread([this] { run(); });
  lock.unlock();
  changed_.notify_all();
}

size_t KeptMemory::held() {
  std::lock_guard lock(mutex_);
  size_t total = 0;
  for (const platform::LargeBuffer& buffer : buffers_) total += buffer.size();
  return total;
}

void KeptMemory::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (buffers_.empty()) {
      changed_.wait(lock, [&] { return stop_ || !buffers_.empty(); });
      continue;
    }
    // Counted from the latest keep, which also wakes this wait, so each loop works out the
    // deadline again.
    const auto due = last_keep_ + idle_;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    std::vector<platform::LargeBuffer> freed = std::move(buffers_);
    buffers_.clear();
    lock.unlock();
    freed.clear();
    lock.lock();
  }
}

}  // namespace cmddriver
