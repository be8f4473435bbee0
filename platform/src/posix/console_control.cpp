#include "platform/console_control.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

DWORD ctrl_type_of(int signal_number) {
  switch (signal_number) {
    case SIGHUP: return CTRL_LOGOFF_EVENT;
    case SIGTERM: return CTRL_SHUTDOWN_EVENT;
    default: return CTRL_C_EVENT;
  }
}

struct Handlers {
  std::mutex mutex;
  std::vector<PHANDLER_ROUTINE> list;  // in registration order
  bool installed = false;
};

// Never destroyed: the dispatching thread may run while statics go away.
Handlers& handlers() {
  static auto* state = new Handlers;
  return *state;
}

// Written once, before the signal handler is installed.
int g_wake_fd = -1;
pid_t g_owner = 0;

// Only records the signal: everything else runs on the dispatching thread.
// A forked child shares the pipe but not the thread, so there the signal
// takes its default action.
extern "C" void record_signal(int signal_number) {
  const int saved = errno;
  if (::getpid() != g_owner) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  } else {
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(g_wake_fd, &byte, 1);
  }
  errno = saved;
}

// Calls the handlers for each recorded signal, the last registered first;
// when none takes the event the process ends as the default handler ends it.
void dispatch(int read_fd) {
  for (;;) {
    unsigned char signal_number = 0;
    const ssize_t got = ::read(read_fd, &signal_number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    std::vector<PHANDLER_ROUTINE> list;
    {
      std::lock_guard lock(handlers().mutex);
      list = handlers().list;
    }
    const DWORD ctrl_type = ctrl_type_of(signal_number);
    const bool handled = std::any_of(list.rbegin(), list.rend(), [&](PHANDLER_ROUTINE h) { return h(ctrl_type); });
    if (!handled) {
      std::fflush(nullptr);
      ::_exit(128 + signal_number);
    }
  }
}

// The self-pipe, its reading thread and the signal handler; the last error
// on failure.
DWORD install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::win32_error_from_errno(errno);
  // A full pipe drops further signals instead of blocking the handler.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_wake_fd = fds[1];
  g_owner = ::getpid();
  try {
    std::thread(dispatch, fds[0]).detach();
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    g_wake_fd = -1;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  struct sigaction action {};
  action.sa_handler = record_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) ::sigaction(signal_number, &action, nullptr);
  return ERROR_SUCCESS;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Handlers& state = handlers();
  std::lock_guard lock(state.mutex);
  if (!add) {
    const auto found = std::find(state.list.rbegin(), state.list.rend(), handler);
    if (found == state.list.rend()) {
      platform::set_last_error(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    state.list.erase(std::next(found).base());
    return TRUE;
  }
  if (!state.installed) {
    if (const DWORD error = install(); error != ERROR_SUCCESS) {
      platform::set_last_error(error);
      return FALSE;
    }
    state.installed = true;
  }
  state.list.push_back(handler);
  return TRUE;
}
