// Runs the kernel-object helper program (mk900-kobj-child), or a function of
// the test in a forked copy of it, as a second process in the test's system
// root. The child is always reaped: killed first if it still runs when the
// object ends. Children that hold an object signal a named event that the
// test creates before starting them.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

extern char** environ;

namespace platform::testing {

class ObjectChild {
 public:
  explicit ObjectChild(std::vector<std::string> args) {
    const std::string program = build_program("mk900-kobj-child").string();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  // Forks; the child runs `body` and ends with its result.
  explicit ObjectChild(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    int status = 127;  // the child never returns into the test program
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  ~ObjectChild() { kill(); }
  ObjectChild(const ObjectChild&) = delete;
  ObjectChild& operator=(const ObjectChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(-1);
  }

  // Waits up to `timeout_ms` for the child to end; its exit status, or -1
  // when it was killed by a signal or did not end in time.
  int exit_status(int timeout_ms = 10000) { return reap(timeout_ms); }

 private:
  // Waits for the end through a process file descriptor, so that the wait
  // is bounded without polling.
  int reap(int timeout_ms) {
    if (pid_ <= 0) return status_;
    if (timeout_ms >= 0) {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout_ms);
        ::close(pidfd);
        if (ready <= 0) return -1;
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    }
    return status_;
  }

  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace platform::testing
