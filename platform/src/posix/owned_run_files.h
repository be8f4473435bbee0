// The files through which a program of the root's owner (a service, an
// emulator) shows in a shared run folder that it runs: a lock it holds for
// its life, which no other user opens or holds; a log, which other users
// read at most; and a status file, believed by those who may not open the
// lock only while the process that wrote it serves the program's socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>

#include "platform/types.h"
#include "platform/unix_socket.h"

namespace platform::detail {

// Whether the open file `fd` may be believed: a plain file of the root's
// owner or the administrator that no one else may write. A file another
// user of a shared root put in a program's place says nothing.
bool trusted_file(int fd);

// Only the root's owner and the administrator open a lock or a log (any
// other user gets ERROR_ACCESS_DENIED, and nothing is made); a file or link
// of another user's in its place, which they may not even open, is
// replaced.
//
// Opens the lock `path` (created 0600 when missing) for reading and
// writing, close-on-exec, never through a link. The lock is its user's
// alone: one of this process's user that others could open (an earlier
// version made it so) is made private first.
DWORD open_owner_lock(const std::filesystem::path& path, UniqueFd& out);
// Opens the log `path` for appending (created when missing: 0600, or 0640
// with the group when its folder's files are shared), close-on-exec, never
// through a link; one of the owner's is refused to the administrator and
// back.
DWORD open_owner_log(const std::filesystem::path& path, UniqueFd& out);

// Replaces the status file `path` with `data` as replace_file() does, with
// `permissions`, also where another user of a shared root put something
// else at its name while it was free: a link, socket, FIFO or file there is
// replaced by the new file (never written through), and a folder taken away
// first (stray_entries.h). False with last_error() on failure.
bool replace_status_file(const std::filesystem::path& path, std::span<const BYTE> data, unsigned permissions);

// Whether a live process holds the lock `path`, as those who may open it
// (the root's owner) learn it: a lock that is not trusted_file() is not
// held. std::nullopt when this process may not open the lock (another user
// of a shared root): it asks holds_socket() instead.
std::optional<bool> lock_held(const std::filesystem::path& path);
// Whether process `pid` of user `writer` (the one that wrote the program's
// status file) listens on `socket`. The kernel vouches for the listener's
// process and user, which no other user can fake, and a socket outlives no
// program: it is refused once its process is gone.
bool holds_socket(const std::filesystem::path& socket, pid_t pid, uid_t writer);

}  // namespace platform::detail
