#include "cancel_forwarder.h"

#include <chrono>

namespace scantool {
namespace {
// A signal handler may only set the flag, so the thread looks at it this
// often: a stop reaches the scanner within this time.
constexpr auto kStopLook = std::chrono::milliseconds(20);
}  // namespace

CancelForwarder::CancelForwarder(const std::atomic<bool>& cancel, std::function<void()> forward)
    : thread_([this, &cancel, forward = std::move(forward)] {
        std::unique_lock lock(mutex_);
        while (!done_ && !cancel.load()) ended_.wait_for(lock, kStopLook);
        lock.unlock();
        if (cancel.load()) forward();
      }) {}

CancelForwarder::~CancelForwarder() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  thread_.join();
}

}  // namespace scantool
