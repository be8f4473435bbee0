/*
 * Implements the pieces both ends of a local server's connection use: per-class file paths and
 * lock files under the COM directory, and framing. Each frame is a header followed by a body. It
 * is sent whole, and read with a deadline that starts at its first byte.
 */
#include "com_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/registry.h"
#include "platform/system_root.h"
#include "root_sharing.h"

namespace platform::detail {

std::filesystem::path class_file(REFCLSID clsid, const char* suffix) {
  return SystemRoot::com_dir() / (format_guid(clsid) + "." + suffix);
}

DWORD open_class_lock(REFCLSID clsid, const char* suffix, UniqueFd& out) {
  const std::filesystem::path path = class_file(clsid, suffix);
  // sharing_allowed is checked before any file is opened or created, and any error it gives is
  // returned as it is.
  if (DWORD error = sharing_allowed()) return error;
  out.reset(open_owner_file(path));
  // The errno left by a failed open is turned into a Win32 error.
  return out.valid() ? ERROR_SUCCESS : win32_error_from_errno(errno);
}

bool uses_class_locks() { return uses_owner_files_in(SystemRoot::com_dir()); }

DWORD send_frame(int fd, FrameKind kind, uint32_t object, uint32_t call, std::span<const BYTE> body) {
  const auto header = encode_header({static_cast<uint32_t>(body.size()), kind, object, call});
  return send_all(fd, header, body);
}

DWORD read_frame_header(int fd, FrameHeader& header, Deadline& deadline) {
  std::array<BYTE, kFrameHeaderSize> bytes{};
  // A connection may rest between frames as long as it likes; a frame, once
  // begun, must come whole in time.
  if (DWORD error = recv_exact(fd, std::span(bytes).first(1), std::nullopt)) return error;
  deadline = deadline_after(kFrameTime);
  if (DWORD error = recv_exact(fd, std::span(bytes).subspan(1), deadline)) {
    // End of file after the first byte means the peer left in the middle of a frame, so it is
    // reported as a broken pipe, not a clean end.
    return error == ERROR_HANDLE_EOF ? ERROR_BROKEN_PIPE : error;
  }
  const auto decoded = decode_header(bytes);
  // A header that decode_header rejects, such as one announcing an oversized body, ends the read.
  if (!decoded) return ERROR_INVALID_DATA;
  header = *decoded;
  return ERROR_SUCCESS;
}

DWORD read_frame_body(int fd, const FrameHeader& header, std::vector<BYTE>& body, const Deadline& deadline) {
  constexpr size_t kFirstPiece = size_t{64} << 10;
  body.clear();
  DWORD error = ERROR_SUCCESS;
  // Pieces that double with what came: memory follows the bytes received.
  while (error == ERROR_SUCCESS && body.size() < header.length) {
    const size_t had = body.size();
    // The first piece is 64 KiB, and each later piece is as large as what has already come, capped
    // at what remains. For a 300 KiB body this reads 64, 64, 128 and then 44 KiB. A body of length
    // 0 reads nothing and leaves `body` empty.
    body.resize(had + std::min<size_t>(header.length - had, std::max(kFirstPiece, had)));
    error = recv_exact(fd, std::span(body).subspan(had), deadline);
  }
  // End of file inside the body is also a broken pipe.
  return error == ERROR_HANDLE_EOF ? ERROR_BROKEN_PIPE : error;
}

DWORD read_frame(int fd, FrameHeader& header, std::vector<BYTE>& body) {
  Deadline deadline;
  if (DWORD error = read_frame_header(fd, header, deadline)) return error;
  // The body shares the deadline that the header set.
  return read_frame_body(fd, header, body, deadline);
}

DWORD send_refusal(int fd, HRESULT reason) {
  WireWriter writer;
  // The refusal's body is just the HRESULT, sent as a u32.
  writer.u32(static_cast<DWORD>(reason));
  return send_frame(fd, FrameKind::kReply, 0, kRefusalCall, writer.bytes());
}

// SHUT_RDWR wakes a thread blocked in recv on `fd`; the result is ignored.
void shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace platform::detail
