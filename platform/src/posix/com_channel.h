// What both ends of a local server's connection share: the files of a
// class's endpoint and whole frames over the socket (com_wire.h).
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "../com_wire.h"
#include "platform/unix_socket.h"

namespace platform::detail {

// <run>/com/{CLSID}.<suffix>, with the CLSID upper case and braced.
std::filesystem::path class_file(REFCLSID clsid, const char* suffix);

// Opens (creating) a class's lock file, shared with the root's group.
DWORD open_class_lock(REFCLSID clsid, const char* suffix, UniqueFd& out);

// Sends one frame whole; ERROR_BROKEN_PIPE when the peer is gone.
DWORD send_frame(int fd, FrameKind kind, uint32_t object, uint32_t call, std::span<const BYTE> body);
// Reads one frame: ERROR_HANDLE_EOF at a clean end, ERROR_INVALID_DATA for a
// header that is not one of ours.
DWORD read_frame(int fd, FrameHeader& header, std::vector<BYTE>& body);

// Wakes a thread blocked reading `fd` and refuses further traffic.
void shut_down(int fd);

}  // namespace platform::detail
