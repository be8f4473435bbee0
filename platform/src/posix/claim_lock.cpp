/*
 * Takes and gives back non-blocking one-byte open-file-description locks, using the owner word's
 * value itself as the byte offset.
 */
#include "claim_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform::detail {
namespace {

bool set_word_lock(int fd, uint64_t word, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // The word is the offset, so each running thread's word names its own byte.
  lock.l_start = static_cast<off_t>(word);
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

UniqueFd open_own_description(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

bool lock_word_byte(int fd, uint64_t word) {
  if (set_word_lock(fd, word, F_WRLCK)) return true;
  // EACCES and EAGAIN both mean a conflicting lock, so callers see only EAGAIN.
  if (errno == EACCES) errno = EAGAIN;
  return false;
}

void unlock_word_byte(int fd, uint64_t word) { set_word_lock(fd, word, F_UNLCK); }

}  // namespace platform::detail
