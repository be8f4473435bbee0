// Objects a thread can wait on, as WaitForSingleObject and
// WaitForMultipleObjects see them: events, mutexes, semaphores (named ones
// are shared across processes) and threads.
//
// Results: WAIT_OBJECT_0 (+ index) when the object was signalled or taken,
// WAIT_ABANDONED (+ index) when a mutex was taken whose owner ended without
// releasing it (the caller owns it now), WAIT_TIMEOUT, or WAIT_FAILED with
// the last error set. A time-out of 0 tests without blocking; INFINITE waits
// without limit.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>

#include "platform/types.h"

namespace platform {

namespace detail {
class WaitState;
}

class Waitable {
 public:
  bool valid() const { return state_ != nullptr; }
  explicit operator bool() const { return valid(); }

  DWORD wait(DWORD timeout_ms = INFINITE);

 protected:
  Waitable();
  explicit Waitable(std::shared_ptr<detail::WaitState> state);
  ~Waitable();
  Waitable(Waitable&&) noexcept;
  Waitable& operator=(Waitable&&) noexcept;

  detail::WaitState* state() const { return state_.get(); }
  const std::shared_ptr<detail::WaitState>& shared_state() const { return state_; }
  void set_state(std::shared_ptr<detail::WaitState> state) { state_ = std::move(state); }

 private:
  friend DWORD wait_for_any(std::span<Waitable* const> objects, DWORD timeout_ms);
  std::shared_ptr<detail::WaitState> state_;
};

// The most objects one wait may cover.
inline constexpr size_t kMaximumWaitObjects = 64;

// Waits until any one of the objects is signalled and takes that one (the
// lowest index when several are). All named objects of one wait must belong
// to the same system root. A mutex whose owning process dies while the
// caller waits on several objects is noticed within a few milliseconds.
DWORD wait_for_any(std::span<Waitable* const> objects, DWORD timeout_ms);
inline DWORD wait_for_any(std::initializer_list<Waitable*> objects, DWORD timeout_ms) {
  return wait_for_any(std::span<Waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

}  // namespace platform
