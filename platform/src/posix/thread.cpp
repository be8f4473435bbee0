/*
 * Runs a body on its own thread and exposes the body's end as a waitable event. The event and the
 * exit code live in a Shared block that both this object and the thread's lambda own, so the
 * thread can still record its end after detach(). start() blocks until the new thread has reported
 * its kernel thread id, then passes the event to the Waitable base through set_state(). join()
 * waits on that event and calls std::thread::join only once the event has fired.
 */
#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include "event_state.h"

namespace platform {

// shared stays null until a start() succeeds. It also serves as the "already started" marker that
// makes a second start() fail.
struct Thread::Impl {
  // Shared with the running body, so that a detached thread can still
  // record its end.
  struct Shared {
    std::shared_ptr<detail::EventState> ended;
    // Atomic because the thread writes it while exit_code() may read it from another thread.
    std::atomic<DWORD> exit_code{0};
  };
  std::shared_ptr<Shared> shared;
  std::thread thread;
  DWORD id = 0;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
  // Blocks until the body returns, unless detach() was called.
  if (impl_ && impl_->thread.joinable()) impl_->thread.join();
}

Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined before its Impl is replaced: destroying a joinable std::thread
    // calls std::terminate.
    if (impl_ && impl_->thread.joinable()) impl_->thread.join();
    Waitable::operator=(std::move(other));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

bool Thread::start(std::function<DWORD()> body) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  // Each object starts only once; a thread that has finished or been detached still counts as
  // started.
  if (impl_->shared) {
    set_last_error(ERROR_INVALID_FUNCTION);
    return false;
  }
  auto shared = std::make_shared<Impl::Shared>();
  shared->ended = detail::EventState::create_private(true, false);
  if (!shared->ended) return false;
  std::promise<DWORD> id_promise;
  auto id_future = id_promise.get_future();
  try {
    impl_->thread = std::thread([shared, body = std::move(body), id_promise = std::move(id_promise)]() mutable {
      // The id is reported before the body runs, so start() waits only for the thread to begin,
      // not for the body to finish.
      id_promise.set_value(static_cast<DWORD>(::syscall(SYS_gettid)));
      shared->exit_code.store(body());
      shared->ended->set();
    });
  } catch (const std::system_error& e) {
    // The std::thread constructor throws std::system_error when no thread can be made; its errno
    // value is mapped.
    set_last_error(win32_error_from_errno(e.code().value()));
    return false;
  }
  impl_->id = id_future.get();
  impl_->shared = shared;
  set_state(shared->ended);
  set_last_error(ERROR_SUCCESS);
  return true;
}

DWORD Thread::join(DWORD timeout_ms) {
  if (!impl_ || !impl_->shared) {
    set_last_error(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const DWORD result = wait(timeout_ms);
  // The real join happens only after the event fired, so a join with a timeout never blocks past
  // that timeout.
  if (result == WAIT_OBJECT_0 && impl_->thread.joinable()) impl_->thread.join();
  return result;
}

void Thread::detach() {
  if (impl_ && impl_->thread.joinable()) impl_->thread.detach();
}

bool Thread::running() const {
  return impl_ && impl_->shared && impl_->shared->ended->try_take() == detail::WaitState::Take::kNotYet;
}

std::optional<DWORD> Thread::exit_code() const {
  // Gives nullopt before start() and while the body is still running.
  if (!impl_ || !impl_->shared || running()) return std::nullopt;
  return impl_->shared->exit_code.load();
}

DWORD Thread::id() const { return impl_ ? impl_->id : 0; }

}  // namespace platform
