#include "com_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/system_root.h"
#include "root_sharing.h"

namespace platform::detail {

std::filesystem::path class_file(REFCLSID clsid, const char* suffix) {
  return SystemRoot::com_dir() / (format_guid(clsid) + "." + suffix);
}

DWORD open_class_lock(REFCLSID clsid, const char* suffix, UniqueFd& out) {
  const std::filesystem::path path = class_file(clsid, suffix);
  if (DWORD error = sharing_allowed()) return error;
  out.reset(open_or_create(path, shares_files_in(path.parent_path())));
  return out.valid() ? ERROR_SUCCESS : win32_error_from_errno(errno);
}

DWORD send_frame(int fd, FrameKind kind, uint32_t object, uint32_t call, std::span<const BYTE> body) {
  const auto header = encode_header({static_cast<uint32_t>(body.size()), kind, object, call});
  return send_all(fd, header, body);
}

DWORD read_frame(int fd, FrameHeader& header, std::vector<BYTE>& body) {
  std::array<BYTE, kFrameHeaderSize> bytes{};
  if (DWORD error = recv_exact(fd, bytes, std::nullopt)) return error;
  const auto decoded = decode_header(bytes);
  if (!decoded) return ERROR_INVALID_DATA;
  header = *decoded;
  body.resize(header.length);
  const DWORD error = recv_exact(fd, body, std::nullopt);
  return error == ERROR_HANDLE_EOF ? ERROR_BROKEN_PIPE : error;
}

void shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace platform::detail
