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
//   write  {data}                 -> status {error} + ahead
//   read   arg=max, {u32 timeout} -> data   {error; 0..max bytes} + ahead
//   descriptor                    -> data   {error; vid, pid, release, language (BE16 each)}
//   wait   {u32 timeout}          -> data   {error; 8 event bytes}
//   release                       -> status {0} (the device open ends, the connection stays)
// or, on the device socket of a unit attached as a SCSI scanner node, the
// pass-through request, one whole command each:
//   scsi {direction, cdb length, 16 cdb bytes, u32 transfer, u32 timeout;
//         data out}               -> scsi_reply {error; target status,
//                                    32 sense bytes, u32 moved; data in}
// The control socket carries frames on the socket itself:
//   control {text}                -> control_reply arg=1 on error {text}
// A connection starts with a device open (the client's first request is
// descriptor); release and the flag kReopenFirst let a client keep its
// connection across closes and opens of the device. A hang-up of the socket
// ends the connection (and ends a wait in progress).
// Reopen first: a write, read or wait may carry kReopenFirst, which asks the
// emulator to open the device again before it serves the request; when the
// device cannot be opened the request is answered with the open's error.
// So an open of the device on a kept connection sends nothing of its own:
// it is refused when the channel's presence word says the device is
// unplugged, and the device is opened with its first request.
// In command: a reply to a write or read carries the flag kInCommand while
// the device open is inside a command (other opens' commands wait for it).
// A client that closes the device then releases it at once; otherwise the
// release waits for the next open (whose reopen ends the old open first),
// or for the connection's end.
// Ahead: after a write or read that succeeded, the emulator sends along the
// bulk IN transfers the device then has ready at once (a command's data-in
// phase and its status byte; never one that stalls or fails), and the
// client hands them to its next reads in order instead of asking for each:
// a command then costs one exchange for its block and data phases instead
// of one per transfer, and the device sees the same transfers in the same
// order. A write drops what a read has not taken, as the device drops an
// answer the host gave up on when the next command block comes.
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
  scsi = 8,
  status = 0x81,
  data = 0x82,
  control_reply = 0x86,
  channel = 0x87,
  scsi_reply = 0x88,
};

inline constexpr size_t kHeaderSize = 12;
// The largest data phase a host sends in one write is 0xFFFFFF bytes.
inline constexpr uint32_t kMaxWrite = 16u << 20;
// The largest read handed back in one frame (a read may return fewer bytes).
inline constexpr uint32_t kMaxRead = 1u << 20;
inline constexpr uint32_t kMaxControlText = 64u << 10;
inline constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
// Transfers sent ahead with one reply: at most this many, each a 32-bit
// length (not 0) and its bytes, all of them within kMaxAhead bytes.
inline constexpr size_t kMaxAheadTransfers = 2;
inline constexpr uint32_t kMaxAhead = kMaxRead;
inline constexpr size_t kAheadLengthSize = 4;
// The pass-through request's fixed part, its reply's, and the largest data
// phase of one request.
inline constexpr size_t kScsiRequestSize = 26;
inline constexpr size_t kScsiReplySize = 37;
inline constexpr uint32_t kMaxScsiTransfer = kMaxRead;

// Flags of requests and replies; they travel on the channel only (a frame
// on a socket has none).
inline constexpr uint32_t kReopenFirst = 1;  // write, read, wait
inline constexpr uint32_t kInCommand = 2;    // status, data

struct FrameHeader {
  FrameType type{};
  uint32_t arg = 0;
  uint32_t length = 0;
  uint32_t flags = 0;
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
struct ScsiRequest {
  BYTE direction = 0;  // ScsiDirection: 0 none, 1 in, 2 out
  std::span<const BYTE> cdb;
  uint32_t transfer_length = 0;
  uint32_t timeout_ms = kNoTimeout;
  std::span<const BYTE> data_out;  // transfer_length bytes when out
};
struct ControlRequest {
  std::string text;
};
using Request = std::variant<WriteRequest, ReadRequest, DescriptorRequest, WaitRequest, ReleaseRequest, ControlRequest,
                             ScsiRequest>;

// Header checks: a known type, zero reserved bytes, a length within the
// type's bound. std::nullopt for anything else.
std::optional<FrameHeader> decode_header(std::span<const BYTE, kHeaderSize> bytes);
// The same check on a header whose fields came another way: a known type, a
// length within its bound, and only the flags its type may carry.
bool header_within_bounds(const FrameHeader& header);
std::array<BYTE, kHeaderSize> encode_header(const FrameHeader& header);

// A request frame's payload checked against its type; views point into
// frame.payload.
std::optional<Request> decode_request(const Frame& frame);
// A reply frame checked against the request it answers: status for write
// and release, data of at most `max` bytes for read, exactly 8 bytes for descriptor,
// and wait (when the error is 0), control_reply for control, scsi_reply with
// at most `max` (the transfer length) bytes moved and of data in for scsi.
bool reply_fits(const Frame& reply, FrameType request, uint32_t max = 0);
// The same check on a reply's header alone, before its payload is received.
bool reply_header_fits(const FrameHeader& reply, FrameType request, uint32_t max = 0);

// The transfers sent ahead with a reply, as views into `bytes`, each length
// read once; std::nullopt unless they fill `bytes` exactly within the bounds.
struct AheadTransfers {
  std::array<std::span<const BYTE>, kMaxAheadTransfers> transfers;
  size_t count = 0;
};
std::optional<AheadTransfers> decode_ahead(std::span<const BYTE> bytes);
// Whether a reply to `request` with error `error` may carry transfers ahead.
bool may_carry_ahead(FrameType request, uint32_t error);

// The pass-through request's payload, and its reply's fixed part.
std::vector<BYTE> encode_scsi_request(const ScsiRequest& request);
struct ScsiReply {
  BYTE target_status = 0;
  std::array<BYTE, 32> sense{};
  uint32_t moved = 0;
  std::span<const BYTE> data_in;
};
std::vector<BYTE> encode_scsi_reply(BYTE target_status, std::span<const BYTE, 32> sense, uint32_t moved,
                                    std::span<const BYTE> data_in);
// A scsi_reply payload that reply_fits accepted, for an error-free reply.
std::optional<ScsiReply> decode_scsi_reply(std::span<const BYTE> payload);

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
