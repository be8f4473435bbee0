// How the threads of a process sleep, from /proc/<pid>/task/<tid>/syscall:
// the call each one is blocked in, and whether that call ends by itself (a
// wait with a time-out, a sleep) or only when something wakes the thread.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_content.h"

namespace tools_testing {

// Whether the blocked call `call` (its number, then its six arguments) ends
// by itself.
inline bool EndsByItself(const std::vector<unsigned long>& call) {
  const unsigned long* args = call.data() + 1;
  switch (call[0]) {
    case SYS_futex: {
      const auto op = static_cast<int>(args[1]) & FUTEX_CMD_MASK;
      return (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET) && args[3] != 0;
    }
#ifdef SYS_poll
    case SYS_poll: return static_cast<int>(args[2]) >= 0;
#endif
    case SYS_ppoll: return args[2] != 0;
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
    case SYS_epoll_pwait: return static_cast<int>(args[3]) >= 0;
#ifdef SYS_select
    case SYS_select:
#endif
    case SYS_pselect6: return args[4] != 0;
#ifdef SYS_nanosleep
    case SYS_nanosleep:
#endif
    case SYS_clock_nanosleep: return true;
    default: return false;
  }
}

// The threads of `pid` that sleep in a call that ends by itself, each as
// "<tid>: <its syscall line>", at a look that finds every thread asleep in a
// call (a thread that runs, or is between calls, is looked at again): none
// when every thread sleeps until something wakes it; nothing when no look
// within `bound` found them all asleep.
inline std::optional<std::vector<std::string>> TimedSleepers(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  do {
    std::vector<std::string> timed;
    bool all_asleep = true;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::string line = file_content(task.path() / "syscall");
      if (line.ends_with('\n')) line.pop_back();
      std::istringstream fields(line.starts_with("running") ? "" : line);
      std::vector<unsigned long> call;
      for (std::string field; call.size() < 7 && fields >> field;) call.push_back(std::stoul(field, nullptr, 0));
      if (call.size() < 7) {  // "running", or "-1 <sp> <pc>" out of any call
        all_asleep = false;
        break;
      }
      if (EndsByItself(call)) timed.push_back(task.path().filename().string() + ": " + line);
    }
    if (all_asleep && !error) return timed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

}  // namespace tools_testing
