/*
 * Wraps AF_UNIX stream sockets in calls that report Win32-style DWORD errors. listen_unix and
 * connect_unix build the address from a path. connect_root_server also refuses a peer whose uid is
 * not a trusted user of the system root. The send and receive helpers retry partial transfers and
 * EINTR, and honour an optional steady_clock deadline. UniqueFd owns each descriptor, so an early
 * return closes it. One descriptor can travel over SCM_RIGHTS with a non-empty payload: the
 * receiver reads the first part with recvmsg and the rest with recv_exact.
 */
#include "platform/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/system_root.h"
#include "root_sharing.h"
#include "stray_entries.h"

namespace platform {
namespace {

// The path must be non-empty and strictly shorter than sun_path, so the zeroed last byte keeps it
// NUL-terminated. On Linux, sun_path is 108 bytes, which allows at most 107 characters.
DWORD make_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(address.sun_path, text.data(), text.size());
  return ERROR_SUCCESS;
}

DWORD new_socket(UniqueFd& out) {
  // SOCK_CLOEXEC keeps the descriptor out of programs that this process execs.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return win32_error_from_errno(errno);
  out.reset(fd);
  return ERROR_SUCCESS;
}

// Waits until `fd` is readable; false when the deadline passed first.
bool wait_readable(int fd, const Deadline& deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The wait is capped at 2^30 ms so it fits an int; the loop recomputes the time left for
      // longer waits. Rounding up with ceil turns a remainder of 0.4 ms into a 1 ms poll rather
      // than a busy 0 ms poll.
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd entry{fd, POLLIN, 0};
    int rc = ::poll(&entry, 1, timeout_ms);
    if (rc > 0) return true;
    // rc == 0 means the slice ran out; the next pass returns false once the deadline has passed.
    // With no deadline, timeout_ms stays -1 and poll waits forever.
    if (rc < 0 && errno != EINTR) return true;  // let recv report the error
  }
}

// One sendmsg of `first` and then `second` (EINTR retried), with `flags`
// beside MSG_NOSIGNAL: the bytes that went, which are taken off the front
// of the two, or -1 with errno.
ssize_t send_parts(int fd, std::span<const BYTE>& first, std::span<const BYTE>& second, int flags) {
  // iovec takes non-const pointers, but sendmsg only reads from them.
  iovec parts[2] = {{const_cast<BYTE*>(first.data()), first.size()}, {const_cast<BYTE*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    n = ::sendmsg(fd, &message, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  const size_t sent = static_cast<size_t>(n);
  // Example: first is 10 bytes, second is 20, and 15 bytes are sent. first becomes empty and
  // second drops its first 5 bytes, leaving 15.
  if (sent < first.size()) {
    first = first.subspan(sent);
  } else {
    second = second.subspan(sent - first.size());
    first = {};
  }
  return n;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // reset() closes this object's own descriptor before adopting the other's.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  // -1 marks the empty state, so only non-negative descriptors are closed.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

DWORD listen_unix(const std::filesystem::path& path, UniqueFd& out) {
  sockaddr_un address;
  if (DWORD error = make_address(path, address)) return error;
  UniqueFd fd;
  if (DWORD error = new_socket(fd)) return error;
  // What this process may remove goes first: a socket an earlier run left,
  // or, for the root's owner, whatever another user put in the owner's
  // sticky folder; a folder is a stray (stray_entries.h).
  const int bound = detail::place_past_strays(path, [&] {
    ::unlink(path.c_str());
    // The old name is unlinked first because bind fails with EADDRINUSE when the path already
    // exists.
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  });
  if (bound != 0) return detail::past_strays_error(errno);
  // If sharing fails, the name is removed so that no socket nobody listens on stays at the path;
  // fd closes on return.
  if (DWORD error = detail::share_bound_socket(path)) {
    ::unlink(path.c_str());
    return error;
  }
  // Up to 64 connections may wait to be accepted.
  if (::listen(fd.get(), 64) != 0) return win32_error_from_errno(errno);
  // out changes only on success; every failure above leaves it untouched.
  out = std::move(fd);
  return ERROR_SUCCESS;
}

DWORD connect_unix(const std::filesystem::path& path, UniqueFd& out) {
  sockaddr_un address;
  if (DWORD error = make_address(path, address)) return error;
  UniqueFd fd;
  if (DWORD error = new_socket(fd)) return error;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  // ECONNREFUSED means something exists at the name but nobody listens. It is reported as
  // file-not-found, the same as when there is no server at all.
  if (rc != 0) return errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : win32_error_from_errno(errno);
  out = std::move(fd);
  return ERROR_SUCCESS;
}

DWORD connect_root_server(const std::filesystem::path& path, UniqueFd& out) {
  UniqueFd fd;
  if (DWORD error = connect_unix(path, fd)) {
    // What this process may not connect to at the name, and no process of
    // the root's could listen on (no socket, or another user's: put there
    // while the name was free), serves as little as a socket nobody
    // listens on.
    struct stat st {};
    // lstat rather than stat: a symlink at the name is not a socket, so it counts as a stray.
    const bool strays = error == ERROR_ACCESS_DENIED && ::lstat(path.c_str(), &st) == 0 &&
                        !(S_ISSOCK(st.st_mode) && SystemRoot::trusted_user(st.st_uid));
    return strays ? ERROR_FILE_NOT_FOUND : error;
  }
  PeerCredentials peer;
  if (DWORD error = peer_credentials(fd.get(), peer)) return error;
  uint32_t owner = 0;
  // trusted_user also fills owner, which is used only in the refusal message.
  if (!SystemRoot::trusted_user(peer.uid, &owner)) {
    std::fprintf(stderr,
                 "mk900: refusing the server at %s: it runs as uid %u, neither the system root's owner (uid %u) nor "
                 "the administrator\n",
                 path.c_str(), static_cast<unsigned>(peer.uid), static_cast<unsigned>(owner));
    return ERROR_ACCESS_DENIED;
  }
  out = std::move(fd);
  return ERROR_SUCCESS;
}

DWORD peer_credentials(int fd, PeerCredentials& out) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return win32_error_from_errno(errno);
  out = {static_cast<DWORD>(credentials.pid), credentials.uid, credentials.gid};
  return ERROR_SUCCESS;
}

Deadline deadline_after(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return std::nullopt;
  // No timeout gives no deadline, and the receive helpers then wait indefinitely.
  return std::chrono::steady_clock::now() + *timeout;
}

DWORD send_all(int fd, std::span<const BYTE> data) { return send_all(fd, data, {}); }

DWORD send_all(int fd, std::span<const BYTE> first, std::span<const BYTE> second) {
  while (!first.empty() || !second.empty()) {
    // Loops over partial sends; any send error is reported as a broken pipe.
    if (send_parts(fd, first, second, 0) < 0) return ERROR_BROKEN_PIPE;
  }
  return ERROR_SUCCESS;
}

DWORD send_available(int fd, std::span<const BYTE> first, std::span<const BYTE> second, size_t& sent) {
  sent = 0;
  while (!first.empty() || !second.empty()) {
    const ssize_t n = send_parts(fd, first, second, MSG_DONTWAIT);
    // A full socket buffer ends the call successfully, with sent holding the bytes that went; the
    // caller sends the rest later.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_SUCCESS : ERROR_BROKEN_PIPE;
    sent += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

DWORD send_with_descriptor(int fd, std::span<const BYTE> data, int passed) {
  // The descriptor rides on payload bytes, so at least one byte is required.
  if (data.empty()) return ERROR_INVALID_PARAMETER;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{const_cast<BYTE*>(data.data()), data.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &passed, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ERROR_BROKEN_PIPE;
  // The descriptor went with the first byte; the rest is plain data.
  return send_all(fd, data.subspan(static_cast<size_t>(n)));
}

DWORD recv_with_descriptor(int fd, std::span<BYTE> data, UniqueFd& passed, const Deadline& deadline) {
  if (data.empty()) return ERROR_INVALID_PARAMETER;
  // Room for four descriptors, so extra ones arrive and are closed here instead of being silently
  // dropped. Anything beyond four sets MSG_CTRUNC.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  iovec part{data.data(), data.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  for (;;) {
    if (!wait_readable(fd, deadline)) return ERROR_SEM_TIMEOUT;
    // MSG_DONTWAIT after the poll: if the readiness was spurious, recvmsg gives EAGAIN and the
    // loop polls again, so it never blocks past the deadline.
    n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  if (n < 0) return ERROR_BROKEN_PIPE;
  if (n == 0) return ERROR_HANDLE_EOF;
  // Every descriptor that came is owned (and closed unless it is the one).
  std::vector<UniqueFd> received;
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    // The number of ints in this header comes from its length minus the header overhead.
    const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int one;
      std::memcpy(&one, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
      received.emplace_back(one);
    }
  }
  // More than one descriptor, or truncated control data, is rejected; received closes every
  // descriptor that came.
  if (received.size() > 1 || (message.msg_flags & MSG_CTRUNC) != 0) return ERROR_INVALID_DATA;
  // Reads the rest of the payload. An end of stream mid-message counts as a broken pipe, not a
  // clean end.
  if (DWORD error = recv_exact(fd, data.subspan(static_cast<size_t>(n)), deadline)) {
    return error == ERROR_HANDLE_EOF ? ERROR_BROKEN_PIPE : error;
  }
  // passed is set only on full success, and stays untouched when no descriptor came.
  if (!received.empty()) passed = std::move(received.front());
  return ERROR_SUCCESS;
}

DWORD recv_exact(int fd, std::span<BYTE> data, const Deadline& deadline) {
  size_t done = 0;
  while (done < data.size()) {
    // With a deadline, take what is already there before polling: most
    // receives find their bytes waiting, and the poll would cost a call.
    ssize_t n = ::recv(fd, data.data() + done, data.size() - done, deadline ? MSG_DONTWAIT : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_readable(fd, deadline)) return ERROR_SEM_TIMEOUT;
        continue;
      }
      return ERROR_BROKEN_PIPE;
    }
    // End of stream before any byte is a clean end; after some bytes, the message was torn.
    if (n == 0) return done == 0 ? ERROR_HANDLE_EOF : ERROR_BROKEN_PIPE;
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
