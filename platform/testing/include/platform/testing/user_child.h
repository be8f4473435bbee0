// Processes of other users for the tests of a shared root: a forked child
// that runs as another user, and a pipe on which one process says "go" to
// another. Starting processes under other user ids needs root.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace platform::testing {

// Ends the child with a message when `ok` is false.
#define CHILD_CHECK(ok)                                              \
  do {                                                               \
    if (!(ok)) {                                                     \
      std::fprintf(stderr, "uid %u: failed: %s\n", ::getuid(), #ok); \
      return 1;                                                      \
    }                                                                \
  } while (0)

// A forked child that runs `body` as user `uid` with primary group `gid` and
// no other groups; killed and reaped if it still runs when the object goes.
class UserChild {
 public:
  UserChild(uid_t uid, gid_t gid, const std::function<int()>& body) : pid_(::fork()) {
    if (pid_ != 0) return;
    int status = 2;
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) status = body();
    ::_exit(status);
  }
  ~UserChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  UserChild(const UserChild&) = delete;
  UserChild& operator=(const UserChild&) = delete;

  // The child's exit status; -1 when it died by a signal.
  int Wait() {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

// A pipe on which one process says "go" to another.
class Signal {
 public:
  Signal() { ok_ = ::pipe(fds_) == 0; }
  ~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  bool ok() const { return ok_; }
  bool Give() { return ::write(fds_[1], "g", 1) == 1; }
  // False when nothing came within 20 s (the other side failed).
  bool Take() {
    pollfd entry{fds_[0], POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, 20000) == 1 && ::read(fds_[0], &byte, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

}  // namespace platform::testing
