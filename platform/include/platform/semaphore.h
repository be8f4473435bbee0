// Counting semaphores: a wait takes one count, release gives counts back up
// to the maximum. Named semaphores are shared by every process of the system
// root and exist while any process holds them. Counts taken by a process
// that dies are not given back (as on Windows), unless the semaphore was
// created with its holders tracked.
#pragma once

#include <string_view>

#include "platform/types.h"
#include "platform/waitable.h"

namespace platform {

// Whether a named semaphore knows which processes hold its counts; chosen by
// its creator, whose choice every process that opens it follows.
//   untracked  counts belong to nobody: any release gives any count back,
//              and a count taken by a process that dies is lost.
//   tracked    each count is held by the process that took it (its id and
//              start time): a wait that finds no count takes back the
//              counts of holders that have ended, so a semaphore used as a
//              lock across processes survives a killed holder while other
//              processes keep it open. A release gives back the caller's
//              own counts first, then counts no process holds, and fails
//              with ERROR_TOO_MANY_POSTS for more. Needs maximum <=
//              kMaximumTrackedCount.
enum class SemaphoreHolders { untracked, tracked };
inline constexpr LONG kMaximumTrackedCount = 16;

class Semaphore : public Waitable {
 public:
  Semaphore() = default;

  // An unnamed semaphore of this process. Needs 0 <= initial <= maximum and
  // maximum > 0 (ERROR_INVALID_PARAMETER otherwise).
  static Semaphore create(LONG initial, LONG maximum);
  // Creates the named semaphore or opens the existing one (last error
  // ERROR_ALREADY_EXISTS; the counts and `holders` given are then ignored).
  static Semaphore create(std::string_view name, LONG initial, LONG maximum,
                          SemaphoreHolders holders = SemaphoreHolders::untracked);
  // Opens an existing named semaphore; ERROR_FILE_NOT_FOUND when there is
  // none.
  static Semaphore open(std::string_view name);

  // Adds `count` (> 0); false with ERROR_TOO_MANY_POSTS when that would pass
  // the maximum (the count is then unchanged). `previous` receives the count
  // before the release.
  bool release(LONG count = 1, LONG* previous = nullptr);

 private:
  using Waitable::Waitable;
};

}  // namespace platform
