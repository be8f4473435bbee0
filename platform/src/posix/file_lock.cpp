#include "file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace platform::detail {
namespace {

// The first look again comes soon: the locks taken here (the objects
// folder's gate, a server's start lock) are mostly held for tens of
// microseconds, and a first pause of a whole millisecond cost a client that
// met the service closing its view of the same buffer that millisecond.
// Each pause then doubles up to the recheck interval.
constexpr std::chrono::microseconds kFirstPause{50};
constexpr std::chrono::microseconds kRecheck{20000};

}  // namespace

bool lock_within(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::chrono::microseconds pause = kFirstPause;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kRecheck);
  }
  return true;
}

}  // namespace platform::detail
