// Hands the user's stop (Ctrl-C, SIGTERM) on to the scanner while the
// scanning thread is blocked in a call that the stop must end: a thread
// watches the flag for the object's life and, once it is set, runs the
// road's cancel once (the driver's DoCancel, the library's cancel code, or
// closing the connections to the scanner service).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace scantool {

class CancelForwarder {
 public:
  CancelForwarder(const std::atomic<bool>& cancel, std::function<void()> forward);
  ~CancelForwarder();
  CancelForwarder(const CancelForwarder&) = delete;
  CancelForwarder& operator=(const CancelForwarder&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace scantool
