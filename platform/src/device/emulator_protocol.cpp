/*
 * Encodes and decodes the frames exchanged between a client and an emulator. Each frame is a fixed
 * header holding a type byte, three zero padding bytes, a big-endian argument and a big-endian
 * payload length, followed by the payload. decode_header rejects unknown types, nonzero padding,
 * flags the type does not allow and lengths above the type's bound, and read_frame sizes the
 * payload only from a header that passed. decode_request turns a frame into a typed request,
 * reply_header_fits and reply_fits check a reply against the request it answers, and the channel
 * frame carries the shared descriptor or a refusal.
 */
#include "platform/device/emulator_protocol.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace platform::emulator {
namespace {

// The largest payload a frame of each type may carry.
std::optional<uint32_t> payload_bound(FrameType type) {
  // A type byte that matches no case falls through to std::nullopt, which header_within_bounds
  // treats as invalid.
  switch (type) {
    case FrameType::write: return kMaxWrite;
    case FrameType::read:
    // A read or wait payload is a single big-endian 32-bit word.
    case FrameType::wait: return 4;
    case FrameType::descriptor:
    case FrameType::release:
    case FrameType::status:
    // These types carry no payload at all.
    case FrameType::channel: return 0;
    case FrameType::data: return kMaxRead;
    case FrameType::control:
    case FrameType::control_reply: return kMaxControlText;
    case FrameType::scsi: return kScsiRequestSize + kMaxScsiTransfer;
    case FrameType::scsi_reply: return kScsiReplySize + kMaxScsiTransfer;
  }
  return std::nullopt;
}

// A request's data direction: 0 none, 1 in (to the host), 2 out.
constexpr BYTE kScsiNone = 0;
constexpr BYTE kScsiOut = 2;
// The CDB field is always 16 bytes wide, whatever the CDB's length. The transfer length therefore
// sits at offset 18 and the time-out at offset 22.
constexpr size_t kCdbField = 16;

std::optional<ScsiRequest> decode_scsi(std::span<const BYTE> p) {
  if (p.size() < kScsiRequestSize) return std::nullopt;
  ScsiRequest r;
  r.direction = p[0];
  const BYTE cdb_length = p[1];
  // This subspan is taken before the checks below. An oversized length takes zero bytes so the
  // span stays inside the fixed request header, and the request is rejected further down anyway.
  r.cdb = p.subspan(2, cdb_length <= kCdbField ? cdb_length : 0);
  r.transfer_length = read_be32(p.subspan(2 + kCdbField, 4));
  r.timeout_ms = read_be32(p.subspan(6 + kCdbField, 4));
  const std::span<const BYTE> data = p.subspan(kScsiRequestSize);
  // For example, direction 2 with transfer length 512 needs exactly 512 data bytes after the
  // header. Direction 1 with 512 needs none, because that data comes back in the reply.
  if (r.direction > kScsiOut || cdb_length == 0 || cdb_length > kCdbField || r.transfer_length > kMaxScsiTransfer ||
      (r.direction == kScsiNone && r.transfer_length != 0) ||
      data.size() != (r.direction == kScsiOut ? r.transfer_length : 0)) {
    return std::nullopt;
  }
  r.data_out = data;
  return r;
}

}  // namespace

std::vector<BYTE> encode_scsi_request(const ScsiRequest& request) {
  std::vector<BYTE> p(kScsiRequestSize);
  p[0] = request.direction;
  // A CDB longer than 16 bytes is cut to 16. An empty CDB encodes length 0, which decode_scsi
  // rejects.
  p[1] = static_cast<BYTE>(std::min(request.cdb.size(), kCdbField));
  std::copy_n(request.cdb.begin(), p[1], p.begin() + 2);
  write_be32(&p[2 + kCdbField], request.transfer_length);
  write_be32(&p[6 + kCdbField], request.timeout_ms);
  // Only an out request carries data, which matches the exact data-size check in decode_scsi.
  if (request.direction == kScsiOut) p.insert(p.end(), request.data_out.begin(), request.data_out.end());
  return p;
}

std::vector<BYTE> encode_scsi_reply(BYTE target_status, std::span<const BYTE, 32> sense, uint32_t moved,
                                    std::span<const BYTE> data_in) {
  // The reply layout is the target status at byte 0, 32 sense bytes from byte 1, the moved count
  // at byte 33, and data-in from kScsiReplySize onwards.
  std::vector<BYTE> p(kScsiReplySize);
  p[0] = target_status;
  std::copy(sense.begin(), sense.end(), p.begin() + 1);
  write_be32(&p[33], moved);
  p.insert(p.end(), data_in.begin(), data_in.end());
  return p;
}

std::optional<ScsiReply> decode_scsi_reply(std::span<const BYTE> payload) {
  if (payload.size() < kScsiReplySize) return std::nullopt;
  ScsiReply reply;
  reply.target_status = payload[0];
  std::copy_n(payload.begin() + 1, reply.sense.size(), reply.sense.begin());
  reply.moved = read_be32(payload.subspan(33, 4));
  reply.data_in = payload.subspan(kScsiReplySize);
  // Data-in may be absent even when moved is nonzero, as for an out transfer. When data is
  // present, its length must equal moved.
  if (!reply.data_in.empty() && reply.data_in.size() != reply.moved) return std::nullopt;
  return reply;
}

// The bytes are a run of transfers, each a kAheadLengthSize big-endian length followed by that
// many bytes. A zero length, a length past the end, a partial trailing prefix, or more than
// kMaxAheadTransfers entries rejects the whole run.
std::optional<AheadTransfers> decode_ahead(std::span<const BYTE> bytes) {
  if (bytes.size() > kMaxAhead) return std::nullopt;
  AheadTransfers ahead;
  while (!bytes.empty()) {
    if (ahead.count == kMaxAheadTransfers || bytes.size() < kAheadLengthSize) return std::nullopt;
    const uint32_t length = read_be32(bytes.first(kAheadLengthSize));
    bytes = bytes.subspan(kAheadLengthSize);
    if (length == 0 || length > bytes.size()) return std::nullopt;
    // The stored spans point into the caller's bytes, so those bytes must outlive the result.
    ahead.transfers[ahead.count++] = bytes.first(length);
    bytes = bytes.subspan(length);
  }
  return ahead;
}

bool may_carry_ahead(FrameType request, uint32_t error) {
  // Only a successful write or read reply may carry ahead transfers.
  return error == ERROR_SUCCESS && (request == FrameType::write || request == FrameType::read);
}

uint32_t read_be32(std::span<const BYTE> bytes) { return load_be(bytes.data(), 4); }

void write_be32(BYTE* out, uint32_t value) { store_be(out, value, 4); }

bool header_within_bounds(const FrameHeader& header) {
  std::optional<uint32_t> bound = payload_bound(header.type);
  // Only kReopenFirst is allowed on write, read and wait, and only kInCommand on status and data.
  // Any other set bit rejects the header.
  uint32_t allowed_flags = 0;
  switch (header.type) {
    case FrameType::write:
    case FrameType::read:
    case FrameType::wait: allowed_flags = kReopenFirst; break;
    case FrameType::status:
    case FrameType::data: allowed_flags = kInCommand; break;
    default: break;
  }
  return bound && header.length <= *bound && (header.flags & ~allowed_flags) == 0;
}

std::optional<FrameHeader> decode_header(std::span<const BYTE, kHeaderSize> bytes) {
  // Bytes 1 to 3 are padding and must be zero. The argument is at offset 4 and the length at
  // offset 8.
  if (bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0) return std::nullopt;
  FrameHeader header{static_cast<FrameType>(bytes[0]), read_be32(bytes.subspan(4, 4)), read_be32(bytes.subspan(8, 4))};
  if (!header_within_bounds(header)) return std::nullopt;
  return header;
}

std::array<BYTE, kHeaderSize> encode_header(const FrameHeader& header) {
  // Value-initialisation leaves the padding zero, so decode_header accepts what this produces.
  std::array<BYTE, kHeaderSize> bytes{};
  bytes[0] = static_cast<BYTE>(header.type);
  write_be32(&bytes[4], header.arg);
  write_be32(&bytes[8], header.length);
  return bytes;
}

std::optional<Request> decode_request(const Frame& frame) {
  const auto& payload = frame.payload;
  // A frame whose payload disagrees with its header length is never decoded.
  if (payload.size() != frame.header.length) return std::nullopt;
  switch (frame.header.type) {
    case FrameType::write:
      if (payload.empty()) return std::nullopt;
      return WriteRequest{payload};
    case FrameType::read:
      // For a read, the argument is the byte count asked for, from 1 to kMaxRead.
      if (payload.size() != 4 || frame.header.arg == 0 || frame.header.arg > kMaxRead) return std::nullopt;
      return ReadRequest{frame.header.arg, read_be32(payload)};
    case FrameType::descriptor: return DescriptorRequest{};
    case FrameType::wait:
      if (payload.size() != 4) return std::nullopt;
      return WaitRequest{read_be32(payload)};
    case FrameType::release: return ReleaseRequest{};
    case FrameType::control: return ControlRequest{std::string(payload.begin(), payload.end())};
    case FrameType::scsi:
      if (std::optional<ScsiRequest> scsi = decode_scsi(payload)) return *scsi;
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool reply_fits(const Frame& reply, FrameType request, uint32_t max) {
  if (reply.payload.size() != reply.header.length || !reply_header_fits(reply.header, request, max)) return false;
  // A successful SCSI reply must also report a moved count within max. Moved can exceed the
  // carried data when data-in is empty, so the header check alone does not bound it.
  if (request != FrameType::scsi || reply.header.arg != ERROR_SUCCESS) return true;
  const std::optional<ScsiReply> scsi = decode_scsi_reply(reply.payload);
  return scsi && scsi->moved <= max;
}

bool reply_header_fits(const FrameHeader& h, FrameType request, uint32_t max) {
  switch (request) {
    case FrameType::write:
    case FrameType::release: return h.type == FrameType::status;
    case FrameType::read:
      // A successful read must return at least one byte. An error reply may carry up to max bytes.
      return h.type == FrameType::data && h.length <= max && (h.arg != ERROR_SUCCESS || h.length > 0);
    case FrameType::descriptor:
    // A successful descriptor or wait reply is exactly 8 bytes.
    case FrameType::wait: return h.type == FrameType::data && (h.arg != ERROR_SUCCESS || h.length == 8);
    // A control reply's argument may only be 0 or 1.
    case FrameType::control: return h.type == FrameType::control_reply && h.arg <= 1;
    case FrameType::scsi:
      return h.type == FrameType::scsi_reply &&
             (h.arg != ERROR_SUCCESS ? h.length == 0 : h.length >= kScsiReplySize && h.length - kScsiReplySize <= max);
    default: return false;
  }
}

DWORD write_frame(int fd, FrameType type, uint32_t arg, std::span<const BYTE> payload) {
  auto header = encode_header({type, arg, static_cast<uint32_t>(payload.size())});
  return send_all(fd, header, payload);
}

DWORD read_header(int fd, FrameHeader& header, const Deadline& deadline) {
  std::array<BYTE, kHeaderSize> bytes;
  if (DWORD error = recv_exact(fd, bytes, deadline)) return error;
  std::optional<FrameHeader> decoded = decode_header(bytes);
  if (!decoded) return ERROR_INVALID_DATA;
  header = *decoded;
  return ERROR_SUCCESS;
}

DWORD read_frame(int fd, Frame& frame, const Deadline& deadline) {
  if (DWORD error = read_header(fd, frame.header, deadline)) return error;
  // The length was bounded by decode_header before this resize. End-of-file while reading the
  // header is returned as is, but end-of-file in the payload means the frame was cut off and is
  // reported as a broken pipe.
  frame.payload.resize(frame.header.length);
  DWORD error = recv_exact(fd, frame.payload, deadline);
  return error == ERROR_HANDLE_EOF ? ERROR_BROKEN_PIPE : error;
}

DWORD write_channel_frame(int fd, int shared) {
  return send_with_descriptor(fd, encode_header({FrameType::channel, 0, 0}), shared);
}

DWORD write_refusal_frame(int fd, DWORD error) { return send_all(fd, encode_header({FrameType::channel, error, 0})); }

DWORD read_channel_frame(int fd, UniqueFd& shared, const Deadline& deadline) {
  std::array<BYTE, kHeaderSize> bytes;
  if (DWORD error = recv_with_descriptor(fd, bytes, shared, deadline)) return error;
  std::optional<FrameHeader> header = decode_header(bytes);
  const bool channel = header && header->type == FrameType::channel && header->length == 0;
  // A refusal is a channel header with a nonzero argument and no descriptor, such as one written
  // by write_refusal_frame; its argument is returned as the error. Any other shape drops the
  // received descriptor and yields ERROR_INVALID_DATA.
  if (channel && header->arg != 0 && !shared.valid()) return header->arg;
  if (!channel || header->arg != 0 || !shared.valid()) {
    shared.reset();
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::emulator
