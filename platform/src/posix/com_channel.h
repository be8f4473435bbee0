// What both ends of a local server's connection share: the files of a
// class's endpoint and whole frames over the socket (com_wire.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <vector>

#include "../com_wire.h"
#include "platform/unix_socket.h"

namespace platform::detail {

// <run>/com/{CLSID}.<suffix>, with the CLSID upper case and braced.
std::filesystem::path class_file(REFCLSID clsid, const char* suffix);

// Opens (creating) a class's lock file: its server's registration
// ("lock") or the start of its server ("start"). In a shared root they are
// the root's owner's alone (see open_owner_file): a member can neither take
// them first nor hold them against the owner's server and clients, which
// replace any file another user put under their names; a member is refused
// (ERROR_ACCESS_DENIED).
DWORD open_class_lock(REFCLSID clsid, const char* suffix, UniqueFd& out);
// Whether this process uses the class lock files, and so may register or
// start a class's server: outside a shared root every process, in one the
// root's owner's and the administrator's (the only users whose servers the
// root's clients trust).
bool uses_class_locks();

// Sends one frame whole; ERROR_BROKEN_PIPE when the peer is gone.
DWORD send_frame(int fd, FrameKind kind, uint32_t object, uint32_t call, std::span<const BYTE> body);
// Reads one frame: ERROR_HANDLE_EOF at a clean end, ERROR_INVALID_DATA for a
// header that is not one of ours (a body beyond kMaxFrameBody among them),
// ERROR_SEM_TIMEOUT when the frame, once begun, did not come whole within
// kFrameTime. The body grows with what arrives, never to what the header
// merely announces.
inline constexpr std::chrono::seconds kFrameTime{30};
DWORD read_frame(int fd, FrameHeader& header, std::vector<BYTE>& body);
// The two halves of read_frame, for a reader that looks at the header before
// it takes the body: the header sets `deadline` (kFrameTime from the frame's
// first byte), by which the body must have come.
DWORD read_frame_header(int fd, FrameHeader& header, Deadline& deadline);
DWORD read_frame_body(int fd, const FrameHeader& header, std::vector<BYTE>& body, const Deadline& deadline);

// The frame a server sends in place of any answer when it turns a
// connection away (call id 0, which no request carries): the HRESULT.
inline constexpr uint32_t kRefusalCall = 0;
DWORD send_refusal(int fd, HRESULT reason);

// Wakes a thread blocked reading `fd` and refuses further traffic.
void shut_down(int fd);

}  // namespace platform::detail
