#include "platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_error.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Less the umask, as mkdir -p makes them.
constexpr mode_t kMadeFolderMode = 0777;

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

Folder Folder::open_unlinked(const std::filesystem::path& path) { return walk_unlinked(path, false); }

Folder Folder::make_unlinked(const std::filesystem::path& path) { return walk_unlinked(path, true); }

Folder Folder::walk_unlinked(const std::filesystem::path& path, bool make) {
  UniqueFd fd(::open(path.is_absolute() ? "/" : ".", kFolderFlags));
  if (!fd.valid()) return failed();
  for (const std::filesystem::path& part : path.relative_path()) {
    if (part.empty()) continue;  // after a trailing separator
    UniqueFd next(::openat(fd.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    // A folder made here is opened as any other part: a link put at its
    // name meanwhile is refused all the same.
    if (!next.valid() && errno == ENOENT && make &&
        (::mkdirat(fd.get(), part.c_str(), kMadeFolderMode) == 0 || errno == EEXIST)) {
      next.reset(::openat(fd.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    }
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
