/*
 * Plants one entry of the chosen kind at a path: a plain file, a folder holding a file, a symbolic
 * link, a bound Unix socket, a FIFO, or a file with no permissions. It returns whether the entry
 * was made.
 */
#include "platform/testing/stray_entry.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace platform::testing {
namespace {

// Creates the file `path` with `mode`, whatever the umask.
bool make_file(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL fails if anything is already at the path; fchmod then sets the exact mode, which the
  // umask does not reduce.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd >= 0 && ::fchmod(fd, mode) == 0 && ::close(fd) == 0;
}

}  // namespace

bool plant(Stray kind, const std::filesystem::path& path) {
  switch (kind) {
    case Stray::kFile: return make_file(path, 0644);
    case Stray::kFolderWithAFile: return ::mkdir(path.c_str(), 0700) == 0 && make_file(path / "kept", 0600);
    case Stray::kSymbolicLink: return ::symlink("/etc/passwd", path.c_str()) == 0;
    case Stray::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      // The socket is closed right after binding; its file stays at the path.
      if (fd >= 0) ::close(fd);
      return bound;
    }
    // mkfifo's mode passes through the umask, so chmod sets 0640 exactly.
    case Stray::kFifo: return ::mkfifo(path.c_str(), 0640) == 0 && ::chmod(path.c_str(), 0640) == 0;
    case Stray::kUnreadableFile: return make_file(path, 0);
  }
  return false;
}

}  // namespace platform::testing
