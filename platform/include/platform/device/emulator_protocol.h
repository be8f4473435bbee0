// The messages between the emulator backend of the still-image layer and an
// emulator process (mk900-devsim): one stream socket per connection to a
// device, and the emulator's control socket.
//
// Every message is a frame: a 12-byte header (type, three zero bytes, a
// 32-bit argument, a 32-bit payload length; big-endian) and the payload.
// On a device socket the emulator's first and only frame is
//   channel                       (the shared-memory channel's descriptor
//                                  attached; see emulator_channel.h)
// or, when the emulator serves as many connections as it takes,
//   channel arg=ERROR_BUSY        (no descriptor; the emulator then closes)
// and the device requests and their replies then go through that channel
// as frames (header fields and payload in shared memory), one at a time:
//   write  {data}                 -> status {error}
//   read   arg=max, {u32 timeout} -> data   {error; 0..max bytes}
//   descriptor                    -> data   {error; vid, pid, release, language (BE16 each)}
//   wait   {u32 timeout}          -> data   {error; 8 event bytes}
//   release                       -> status {0} (the device open ends, the connection stays for a reopen)
//   reopen                        -> data   {error; as descriptor} (a new device open on this connection)
// The control socket carries frames on the socket itself:
//   control {text}                -> control_reply arg=1 on error {text}
// A connection starts with a device open (the client's first request is
// descriptor); release and reopen let a client keep its connection across
// closes and opens of the device. A hang-up of the socket ends the
// connection (and ends a wait in progress).
// Timeouts are in milliseconds; 0xFFFFFFFF means no limit. Decoding checks
// every length against the message type, so a malformed or truncated frame
// is refused, never trusted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"
#include "platform/unix_socket.h"

namespace platform::emulator {

enum class FrameType : BYTE {
  write = 1,
  read = 2,
  descriptor = 3,
  wait = 4,
  control = 6,
  release = 7,
  reopen = 8,
  status = 0x81,
  data = 0x82,
  control_reply = 0x86,
  channel = 0x87,
};

inline constexpr size_t kHeaderSize = 12;
// The largest data phase a host sends in one write is 0xFFFFFF bytes.
inline constexpr uint32_t kMaxWrite = 16u << 20;
// The largest read handed back in one frame (a read may return fewer bytes).
inline constexpr uint32_t kMaxRead = 1u << 20;
inline constexpr uint32_t kMaxControlText = 64u << 10;
inline constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

struct FrameHeader {
  FrameType type{};
  uint32_t arg = 0;
  uint32_t length = 0;
};

struct Frame {
  FrameHeader header;
  std::vector<BYTE> payload;
};

// Requests as the emulator sees them after decoding.
struct WriteRequest {
  std::span<const BYTE> data;
};
struct ReadRequest {
  uint32_t max = 0;
  uint32_t timeout_ms = kNoTimeout;
};
struct DescriptorRequest {};
struct WaitRequest {
  uint32_t timeout_ms = kNoTimeout;
};
struct ReleaseRequest {};
struct ReopenRequest {};
struct ControlRequest {
  std::string text;
};
using Request = std::variant<WriteRequest, ReadRequest, DescriptorRequest, WaitRequest, ReleaseRequest, ReopenRequest,
                             ControlRequest>;

// Header checks: a known type, zero reserved bytes, a length within the
// type's bound. std::nullopt for anything else.
std::optional<FrameHeader> decode_header(std::span<const BYTE, kHeaderSize> bytes);
// The same check on a header whose fields came another way: a known type and
// a length within its bound.
bool header_within_bounds(const FrameHeader& header);
std::array<BYTE, kHeaderSize> encode_header(const FrameHeader& header);

// A request frame's payload checked against its type; views point into
// frame.payload.
std::optional<Request> decode_request(const Frame& frame);
// A reply frame checked against the request it answers: status for write
// and release, data of at most `max` bytes for read, exactly 8 bytes for descriptor,
// reopen and wait (when the error is 0), control_reply for control.
bool reply_fits(const Frame& reply, FrameType request, uint32_t max = 0);
// The same check on a reply's header alone, before its payload is received.
bool reply_header_fits(const FrameHeader& reply, FrameType request, uint32_t max = 0);

uint32_t read_be32(std::span<const BYTE> bytes);
void write_be32(BYTE* out, uint32_t value);

// Socket I/O of whole frames. read_frame refuses a bad header with
// ERROR_INVALID_DATA and passes on recv_exact's errors; read_header reads a
// header alone, for a payload the caller receives into its own buffer.
DWORD write_frame(int fd, FrameType type, uint32_t arg, std::span<const BYTE> payload = {});
DWORD read_frame(int fd, Frame& frame, const Deadline& deadline);
DWORD read_header(int fd, FrameHeader& header, const Deadline& deadline);
// The channel frame, with the channel's descriptor attached.
DWORD write_channel_frame(int fd, int shared);
// The channel frame that turns the connection away with `error`.
DWORD write_refusal_frame(int fd, DWORD error);
// The channel's descriptor; the emulator's error when it turned the
// connection away, ERROR_INVALID_DATA for anything else.
DWORD read_channel_frame(int fd, UniqueFd& shared, const Deadline& deadline);

}  // namespace platform::emulator
