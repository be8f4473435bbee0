// A child process that stands for a client process the test can end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servicetest {

// A process that waits until the test kills it (at the latest as the guard
// goes).
class HelperProcess {
 public:
  HelperProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~HelperProcess() { Kill(); }
  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

}  // namespace servicetest
