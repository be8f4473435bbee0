/*
 * Implements byte_lock.h with fcntl open-file-description locks, each covering exactly one byte at
 * an absolute offset.
 */
#include "byte_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::detail {
namespace {

bool set_byte_lock(int fd, off_t byte, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  // SEEK_SET with a length of 1 limits the lock to the single byte at offset `byte`.
  lock.l_len = 1;
  return ::fcntl(fd, command, &lock) == 0;
}

}  // namespace

UniqueFd open_own_description(int fd) {
  // Reopening the file through /proc gives a new open file description, unlike dup, which shares
  // the old one and its locks.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

bool try_lock_byte(int fd, off_t byte) {
  if (set_byte_lock(fd, byte, F_WRLCK, F_OFD_SETLK)) return true;
  // fcntl may report a conflicting lock as EACCES or EAGAIN, so callers see only EAGAIN.
  if (errno == EACCES) errno = EAGAIN;
  return false;
}

bool wait_lock_byte(int fd, off_t byte) {
  // A signal handler of the program interrupts the wait; the lock is still
  // wanted.
  while (!set_byte_lock(fd, byte, F_WRLCK, F_OFD_SETLKW)) {
    if (errno != EINTR) return false;
  }
  return true;
}

void unlock_byte(int fd, off_t byte) { set_byte_lock(fd, byte, F_UNLCK, F_OFD_SETLK); }

}  // namespace platform::detail
