#include "owned_run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_root.h"
#include "root_sharing.h"

namespace platform::detail {
namespace {

// Whether the open file `fd` is a plain file of this process's user.
bool own_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Whether the open file `fd` may be a lock: a plain file of the root's owner
// or the administrator that no one else may open, so that no other user
// holds it. One of this process's user that others could open is made
// private first.
bool private_lock(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SystemRoot::trusted_user(st.st_uid)) return false;
  return (st.st_mode & 077) == 0 || (st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0);
}

constexpr int kReclaimAttempts = 4;

// Opens `path` with `flags`, creating it with `mode` and never through a
// link, when `usable` accepts the file. Only the root's owner and the
// administrator open these files (ERROR_ACCESS_DENIED for anyone else,
// before anything is made). A file or link of another user's under the name
// (put there before the program first ran), also one this process may not
// even open, is removed, as the folder is the owner's, and made anew; any
// other file that `usable` refuses is ERROR_ACCESS_DENIED.
DWORD open_reclaiming(const std::filesystem::path& path, int flags, mode_t mode, bool (*usable)(int), UniqueFd& out) {
  if (!SystemRoot::trusted_user(::geteuid())) return ERROR_ACCESS_DENIED;
  for (int attempt = 0; attempt < kReclaimAttempts; ++attempt) {
    out.reset(::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    struct stat st {};
    if (out.valid()) {
      if (usable(out.get())) return ERROR_SUCCESS;
      const bool seen = ::fstat(out.get(), &st) == 0;
      out.reset();
      if (!seen) break;
    } else if (const int error = errno; (error != EACCES && error != ELOOP) || ::lstat(path.c_str(), &st) != 0 ||
                                        SystemRoot::trusted_user(st.st_uid)) {
      return win32_error_from_errno(error);
    }
    if (SystemRoot::trusted_user(st.st_uid) || ::unlink(path.c_str()) != 0) break;
  }
  return ERROR_ACCESS_DENIED;
}

}  // namespace

bool trusted_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SystemRoot::trusted_user(st.st_uid) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

DWORD open_owner_lock(const std::filesystem::path& path, UniqueFd& out) {
  return open_reclaiming(path, O_RDWR, 0600, private_lock, out);
}

DWORD open_owner_log(const std::filesystem::path& path, UniqueFd& out) {
  if (DWORD error = open_reclaiming(path, O_WRONLY | O_APPEND, 0600, own_file, out)) return error;
  // Members of a shared root read the log; only its program writes it.
  return shares_files_in(path.parent_path()) ? share_new_file(out.get(), 0640) : ERROR_SUCCESS;
}

std::optional<bool> lock_held(const std::filesystem::path& path) {
  UniqueFd lock(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock.valid()) return errno == EACCES ? std::nullopt : std::optional(false);
  return trusted_file(lock.get()) && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;  // released as `lock` closes
}

bool holds_socket(const std::filesystem::path& socket, pid_t pid, uid_t writer) {
  struct stat st {};
  UniqueFd connection;
  PeerCredentials peer;
  return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == writer &&
         connect_unix(socket, connection) == ERROR_SUCCESS &&
         peer_credentials(connection.get(), peer) == ERROR_SUCCESS && peer.uid == writer &&
         peer.pid == static_cast<DWORD>(pid);
}

}  // namespace platform::detail
