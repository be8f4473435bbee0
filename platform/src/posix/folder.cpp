#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_error.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

Folder failed() {
  detail::set_error_from_errno();
  return {};
}

}  // namespace

Folder Folder::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.empty() ? "." : path.c_str(), kFolderFlags));
  if (!fd.valid()) return failed();
  set_last_error(ERROR_SUCCESS);
  return Folder(std::move(fd), path);
}

Folder Folder::open_unlinked(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.is_absolute() ? "/" : ".", kFolderFlags));
  if (!fd.valid()) return failed();
  for (const std::filesystem::path& part : path.relative_path()) {
    if (part.empty()) continue;  // after a trailing separator
    UniqueFd next(::openat(fd.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!next.valid()) {
      // A link is refused as such, not as a missing folder.
      struct stat st {};
      if (errno == ENOTDIR && ::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      }
      return failed();
    }
    fd = std::move(next);
  }
  set_last_error(ERROR_SUCCESS);
  return Folder(std::move(fd), path);
}

Folder Folder::duplicate() const {
  UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return failed();
  return Folder(std::move(fd), path_);
}

}  // namespace platform
