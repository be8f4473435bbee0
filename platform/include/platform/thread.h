// Threads with a Windows thread's life: started on a body that returns an
// exit code, waitable until they end, joined with a time-out.
//
// There is no safe way to kill a thread here. Where the system terminates a
// thread that does not end in time, it signals the thread to stop, waits with
// join(), and when that times out calls detach() so that the thread ends on
// its own; it is never forcibly stopped. Sleeping is sleep_ms() in
// platform/clock.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/types.h"
#include "platform/waitable.h"

namespace platform {

class Thread : public Waitable {
 public:
  Thread();
  // A thread that still runs is waited for until it ends (call detach()
  // first to let go of one that would not end).
  ~Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;

  // Starts `body` on a new thread; false with the last error set when it
  // cannot start. A Thread runs one body in its life.
  bool start(std::function<DWORD()> body);
  // Waits up to `timeout_ms` for the thread to end: WAIT_OBJECT_0 when it
  // ended (it is joined then), WAIT_TIMEOUT when it still runs.
  DWORD join(DWORD timeout_ms = INFINITE);
  // Lets go of the thread without waiting; it runs to its end by itself.
  void detach();

  bool running() const;
  // The body's result once the thread has ended.
  std::optional<DWORD> exit_code() const;
  // The system's id of the thread (0 before start).
  DWORD id() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
