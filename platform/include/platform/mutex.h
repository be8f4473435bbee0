// Mutexes with the ownership rules of a Windows mutex: owned by a thread,
// taken recursively by its owner (each take needs a release), released only
// by the owner (ERROR_NOT_OWNER otherwise). When the owner thread ends or its
// process dies while it holds the mutex, the next waiter takes it and gets
// WAIT_ABANDONED. Named mutexes are shared by every process of the system
// root and exist while any process holds them.
#pragma once

#include <string_view>

#include "platform/types.h"
#include "platform/waitable.h"

namespace platform {

class Mutex : public Waitable {
 public:
  Mutex() = default;

  // An unnamed mutex of this process, owned by the calling thread when
  // `initially_owned`.
  static Mutex create(bool initially_owned);
  // Creates the named mutex or opens the existing one (last error
  // ERROR_ALREADY_EXISTS, and `initially_owned` is ignored). Invalid with the
  // last error set on failure.
  static Mutex create(std::string_view name, bool initially_owned);
  // Opens an existing named mutex; ERROR_FILE_NOT_FOUND when there is none.
  static Mutex open(std::string_view name);

  // Gives back one take; false with ERROR_NOT_OWNER when the calling thread
  // does not own the mutex.
  bool release();

 private:
  using Waitable::Waitable;
};

}  // namespace platform
