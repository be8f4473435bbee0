// JobProgress: the scan job's progress event. Every producer step of a job
// (bytes stored, a page started or ended, a thread state changed, data taken
// by the application) signals it; a waiter takes a ticket, looks at the state
// it waits for, and when that is not there yet waits until a later signal or
// its time-out, whichever comes first. A signal between the ticket and the
// wait is never lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/types.h"

namespace cmddriver {

class JobProgress {
 public:
  using Ticket = uint64_t;

  // The current generation; pass it to Wait after looking at the state.
  Ticket ticket() {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  // Announces a change to every waiter.
  void signal() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  // Waits until a signal newer than `seen` or `timeout_ms`; true on a signal.
  bool wait(Ticket seen, DWORD timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return generation_ != seen; });
  }

  // Waits while busy() holds, looking again at each signal and at the
  // latest every poll_ms.
  template <typename Busy>
  void wait_while(DWORD poll_ms, Busy busy) {
    for (;;) {
      const Ticket seen = ticket();
      if (!busy()) return;
      wait(seen, poll_ms);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Ticket generation_ = 0;
};

}  // namespace cmddriver
