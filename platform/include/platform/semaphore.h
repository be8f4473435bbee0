// Counting semaphores: a wait takes one count, release gives counts back up
// to the maximum. Named semaphores are shared by every process of the system
// root and exist while any process holds them. Counts taken by a process
// that dies are not given back (as on Windows).
#pragma once

#include <string_view>

#include "platform/types.h"
#include "platform/waitable.h"

namespace platform {

class Semaphore : public Waitable {
 public:
  Semaphore() = default;

  // An unnamed semaphore of this process. Needs 0 <= initial <= maximum and
  // maximum > 0 (ERROR_INVALID_PARAMETER otherwise).
  static Semaphore create(LONG initial, LONG maximum);
  // Creates the named semaphore or opens the existing one (last error
  // ERROR_ALREADY_EXISTS; the counts given are then ignored).
  static Semaphore create(std::string_view name, LONG initial, LONG maximum);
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
