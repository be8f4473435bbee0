#include "platform/held_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "errno_error.h"

namespace platform {
namespace {

HeldObject::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return HeldObject::Kind::regular;
  if (S_ISDIR(mode)) return HeldObject::Kind::folder;
  if (S_ISFIFO(mode)) return HeldObject::Kind::fifo;
  if (S_ISLNK(mode)) return HeldObject::Kind::link;
  return HeldObject::Kind::other;
}

// The held object's own name: opening it reaches that object, never a path.
std::string reached(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

HeldObject::HeldObject(const Folder& folder, const std::filesystem::path& name, bool through_link) {
  UniqueFd fd(::openat(folder.fd_.get(), name.c_str(), O_PATH | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW)));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    detail::set_error_from_errno();
    return;
  }
  fd_ = std::move(fd);
  identity_ = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  kind_ = kind_of(st.st_mode);
  links_ = st.st_nlink;
  set_last_error(ERROR_SUCCESS);
}

HeldObject::~HeldObject() {
  const int reader = released_.load();
  if (reader >= 0) ::close(reader);
}

File HeldObject::open_for_writing(bool append) const {
  if (kind_ == Kind::link || kind_ == Kind::folder) {
    set_last_error(ERROR_ACCESS_DENIED);
    return File();
  }
  const int fd = ::open(reached(fd_.get()).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0));
  if (fd < 0) {
    detail::set_error_from_errno();
    if (released_.load() >= 0) set_last_error(ERROR_OPERATION_ABORTED);
    return File();
  }
  if (released_.load() >= 0) {
    ::close(fd);
    set_last_error(ERROR_OPERATION_ABORTED);
    return File();
  }
  set_last_error(ERROR_SUCCESS);
  return File(fd, append);
}

void HeldObject::release() {
  if (kind_ != Kind::fifo || released_.load() >= 0) return;
  // A reader of its own lets the writer's open return; it stays open until
  // the object goes, so that an open not yet begun does not wait either.
  const int reader = ::open(reached(fd_.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader >= 0) released_.store(reader);
}

}  // namespace platform
