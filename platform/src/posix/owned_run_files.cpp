#include "owned_run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replacement.h"
#include "platform/system_root.h"
#include "root_sharing.h"
#include "stray_entries.h"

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

// Opens `path` as open_or_create_private() does, for open_past_strays():
// another user's file is a stray there (EACCES); a file of the root's owner
// or the administrator that this process may not open is theirs (EPERM).
int open_run_file(const std::filesystem::path& path, int flags) {
  const int fd = open_or_create_private(path, flags);
  const int error = errno;
  struct stat st {};
  if (fd < 0) {
    const bool theirs = error == EACCES && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        SystemRoot::trusted_user(st.st_uid);
    errno = theirs ? EPERM : error;
    return -1;
  }
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !SystemRoot::trusted_user(st.st_uid)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Opens `path` with `flags`, creating it 0600 when missing, never through a
// link, when `usable` accepts the file. Only the root's owner and the
// administrator open these files (ERROR_ACCESS_DENIED for anyone else,
// before anything is made). Another user's file under the name (put there
// before the program first ran), also one this process may not even open,
// and a folder, link, socket or FIFO there are taken away (the folder is
// the owner's: stray_entries.h) and the file made anew; any other file that
// `usable` refuses, or that this process may not open, is
// ERROR_ACCESS_DENIED.
DWORD open_reclaiming(const std::filesystem::path& path, int flags, bool (*usable)(int), UniqueFd& out) {
  if (!SystemRoot::trusted_user(::geteuid())) return ERROR_ACCESS_DENIED;
  out.reset(open_past_strays(path, [&] { return open_run_file(path, flags); }));
  if (!out.valid()) return past_strays_error(errno);
  if (usable(out.get())) return ERROR_SUCCESS;
  out.reset();
  return ERROR_ACCESS_DENIED;
}

}  // namespace

bool trusted_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SystemRoot::trusted_user(st.st_uid) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

DWORD open_owner_lock(const std::filesystem::path& path, UniqueFd& out) {
  return open_reclaiming(path, O_RDWR, private_lock, out);
}

DWORD open_owner_log(const std::filesystem::path& path, UniqueFd& out) {
  if (DWORD error = open_reclaiming(path, O_WRONLY | O_APPEND, own_file, out)) return error;
  // Members of a shared root read the log; only its program writes it.
  return shares_files_in(path.parent_path()) ? share_new_file(out.get(), 0640) : ERROR_SUCCESS;
}

bool replace_status_file(const std::filesystem::path& path, std::span<const BYTE> data, unsigned permissions) {
  FileReplacement content = FileReplacement::start(path, {.permissions = permissions});
  if (!content || !content.file().append(data.data(), data.size())) return false;
  // The content's rename takes the place of any entry but a folder.
  if (place_past_strays(path, [&] { return content.commit() ? 0 : -1; }) == 0) return true;
  set_last_error(past_strays_error(errno));
  return false;
}

std::optional<bool> lock_held(const std::filesystem::path& path) {
  UniqueFd lock(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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
