/*
 * Runs a round callback on a worker thread once per interval until it is stopped, and tells each
 * round whether a sweep was asked for since the last one.
 */
#include "service/housekeeping_thread.h"

#include <utility>

bool HousekeepingThread::Start(Round round, DWORD interval_ms) {
  // Stopping first joins any earlier thread before stop_ is replaced.
  Stop();
  stop_ = platform::Event::create(true, false);
  if (!stop_) return false;
  auto thread = std::make_unique<platform::Thread>();
  // A timeout runs a round, and any other wait result ends the loop; exchange clears the sweep
  // request as it passes it on.
  const bool started = thread->start([this, round = std::move(round), interval_ms]() -> DWORD {
    while (stop_.wait(interval_ms) == WAIT_TIMEOUT) round(sweep_wanted_.exchange(false));
    return 0;
  });
  if (!started) return false;
  thread_ = std::move(thread);
  return true;
}

void HousekeepingThread::Stop() {
  if (!thread_) return;
  stop_.set();
  thread_->join();
  thread_.reset();
}
