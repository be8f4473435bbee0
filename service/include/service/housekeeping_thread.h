// The service's housekeeping, apart from its apartment: a thread that runs
// a round every interval from its start, a deadline kept whatever the
// apartment's thread does (steady calls, or a call's nested wait), and
// tells each round whether a sweep of the objects folder was asked for
// since the round before. However many asks come (a connection's run-down
// releases up to 32 objects at once), at most one sweep runs per round,
// and none on a client's call path.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"

class HousekeepingThread {
 public:
  // One round; `sweep`: a sweep was asked for.
  using Round = std::function<void(bool sweep)>;

  HousekeepingThread() = default;
  ~HousekeepingThread() { Stop(); }
  HousekeepingThread(const HousekeepingThread&) = delete;
  HousekeepingThread& operator=(const HousekeepingThread&) = delete;

  // Starts the rounds, the first `interval_ms` from now; false when the
  // thread cannot start.
  bool Start(Round round, DWORD interval_ms);
  // Ends the thread once the round under way, if any, has ended.
  void Stop();
  // Asks for a sweep in the next round; from any thread, at once. An ask
  // while no thread runs waits for its start.
  void RequestSweep() { sweep_wanted_ = true; }

 private:
  std::atomic<bool> sweep_wanted_{false};
  platform::Event stop_;
  std::unique_ptr<platform::Thread> thread_;
};
