// Ring memory a page store keeps from one job to the next within a process,
// so that the next job's rings need not be faulted in and cleared by the
// system again: at most a budget of bytes, and given back to the system once
// no job took any of it for an idle time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/large_buffer.h"

namespace cmddriver {

class KeptMemory {
 public:
  explicit KeptMemory(std::chrono::milliseconds idle);
  // Frees what it keeps and ends its timer.
  ~KeptMemory();
  KeptMemory(const KeptMemory&) = delete;
  KeptMemory& operator=(const KeptMemory&) = delete;

  // The smallest kept buffer of at least `size` bytes (its contents are
  // what the last job left there). When none is that large, an empty one,
  // and every kept buffer goes back to the system first, so that the new
  // memory the caller makes does not come on top of them.
  platform::LargeBuffer take(size_t size);
  // Keeps `memory` for a later job while all kept buffers stay within
  // `budget` bytes; else frees it. Each keep restarts the idle time.
  void keep(platform::LargeBuffer memory, size_t budget);
  // The bytes kept now.
  size_t held();

 private:
  void run();

  const std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::LargeBuffer> buffers_;
  std::chrono::steady_clock::time_point last_keep_{};
  bool stop_ = false;
  std::thread timer_;
};

}  // namespace cmddriver
