// Unix stream sockets for the programs that talk over the root's run folder:
// an owned descriptor, listen/connect by path, and whole-buffer send and
// receive with an optional deadline. Results are Windows error numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/types.h"

namespace platform {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Binds and listens on `path` (an existing file there is replaced; a folder,
// or in a shared root another user's entry, is taken away by the root's
// owner and refused with a line on stderr to anyone else, ERROR_BUSY when
// such entries keep coming back); the socket is close-on-exec. In the run
// folder of a root shared with a group the socket file gets that group and
// mode 0660 before anyone may connect (ERROR_ACCESS_DENIED when this process
// cannot use the group). ERROR_FILENAME_EXCED_RANGE when the path does not
// fit a socket address.
DWORD listen_unix(const std::filesystem::path& path, UniqueFd& out);
DWORD connect_unix(const std::filesystem::path& path, UniqueFd& out);
// Connects to a server of the system root (a COM endpoint, a service's
// control socket, an emulated device): the process that answers must run as
// the root's owner or the administrator, so that no other user of a shared
// root can stand in for it. ERROR_ACCESS_DENIED otherwise, said on stderr
// with the socket and the user that answered; else as connect_unix, but
// ERROR_FILE_NOT_FOUND, as for a socket nobody listens on, for an entry that
// this process may not connect to and that no process of the root's could
// listen on (no socket, or another user's).
DWORD connect_root_server(const std::filesystem::path& path, UniqueFd& out);

// Who is at the other end of a connected socket, as the kernel recorded it
// when the connection was made: the peer cannot claim another identity.
struct PeerCredentials {
  DWORD pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};
DWORD peer_credentials(int fd, PeerCredentials& out);

// No deadline: wait as long as it takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
Deadline deadline_after(std::optional<std::chrono::milliseconds> timeout);

// Sends every byte (ERROR_BROKEN_PIPE when the peer is gone). The two-part
// form sends `first` and then `second` with as few calls as the socket
// allows, so that a small message wakes its reader once.
DWORD send_all(int fd, std::span<const BYTE> data);
DWORD send_all(int fd, std::span<const BYTE> first, std::span<const BYTE> second);
// Sends of `first` and then `second` what the socket takes now, without
// waiting: `sent` counts the bytes that went, maybe none. ERROR_BROKEN_PIPE
// when the peer is gone.
DWORD send_available(int fd, std::span<const BYTE> first, std::span<const BYTE> second, size_t& sent);
// Sends every byte of `data` with the descriptor `passed` attached.
DWORD send_with_descriptor(int fd, std::span<const BYTE> data, int passed);
// Receives exactly data.size() bytes and the one descriptor that came with
// them (close-on-exec), if any; ERROR_INVALID_DATA when more than one came.
DWORD recv_with_descriptor(int fd, std::span<BYTE> data, UniqueFd& passed, const Deadline& deadline);
// Receives exactly data.size() bytes. ERROR_HANDLE_EOF when the peer closed
// before the first byte, ERROR_BROKEN_PIPE when it closed in the middle,
// ERROR_SEM_TIMEOUT when the deadline passed.
DWORD recv_exact(int fd, std::span<BYTE> data, const Deadline& deadline);

}  // namespace platform
