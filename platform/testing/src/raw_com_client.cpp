/*
 * Speaks the COM channel's frame protocol directly over the class's socket, so tests can send
 * create, lock, call and release frames and read replies without a proxy. Each send takes a call
 * number from next_call_ and returns it, or zero if the frame could not be written. read_reply
 * reads a fixed-size header and then a body of the length it gives, against one deadline,
 * optionally in pieces with pauses between them.
 */
#include "platform/testing/raw_com_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "com_channel.h"

namespace platform::testing {

using detail::FrameKind;

RawComClient::RawComClient(REFCLSID clsid) { connect_root_server(detail::class_file(clsid, "sock"), fd_); }

uint32_t RawComClient::create(REFIID iid) {
  detail::WireWriter body;
  body.guid(iid);
  return send(static_cast<uint16_t>(FrameKind::kCreate), 0, body.bytes());
}

uint32_t RawComClient::lock_server(bool lock) {
  detail::WireWriter body;
  body.u32(lock ? 1 : 0);
  return send(static_cast<uint16_t>(FrameKind::kLock), 0, body.bytes());
}

uint32_t RawComClient::call(uint32_t object, const MarshalMethod& method, std::span<ProxyArgument> arguments) {
  std::vector<BYTE> body;
  if (FAILED(detail::call_request(method, arguments, body))) return 0;
  return send(static_cast<uint16_t>(FrameKind::kCall), object, body);
}

bool RawComClient::release(uint32_t object) {
  return send(static_cast<uint16_t>(FrameKind::kRelease), object, {}) != 0;
}

uint32_t RawComClient::send(uint16_t kind, uint32_t object, std::span<const BYTE> body) {
  // The counter advances even when the send fails.
  const uint32_t call = next_call_++;
  const bool sent = detail::send_frame(fd_.get(), static_cast<FrameKind>(kind), object, call, body) == ERROR_SUCCESS;
  return sent ? call : 0;
}

HRESULT RawComClient::Reply::result() const {
  detail::WireReader reader(body);
  DWORD value = 0;
  // A body too short to hold the leading result reads as RPC_X_BAD_STUB_DATA.
  return reader.u32(value) ? static_cast<HRESULT>(value) : RPC_X_BAD_STUB_DATA;
}

uint32_t RawComClient::Reply::object() const {
  detail::WireReader reader(body);
  DWORD result = 0, id = 0;
  // The object id follows the result; zero when either is missing.
  return reader.u32(result) && reader.u32(id) ? id : 0;
}

HRESULT RawComClient::Reply::take_call(const MarshalMethod& method, std::span<ProxyArgument> arguments) const {
  return detail::take_call_reply(body, method, arguments);
}

std::optional<RawComClient::Reply> RawComClient::read_reply(std::chrono::milliseconds timeout, size_t piece,
                                                            std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::array<BYTE, detail::kFrameHeaderSize> bytes{};
  if (!read(bytes, until, piece, pause)) return std::nullopt;
  const auto header = detail::decode_header(bytes);
  // A header that does not decode, or any frame other than a reply, yields nothing.
  if (!header || header->kind != FrameKind::kReply) return std::nullopt;
  Reply reply{header->call, std::vector<BYTE>(header->length)};
  if (!read(reply.body, until, piece, pause)) return std::nullopt;
  return reply;
}

// Reads exactly data.size() bytes, pausing after every piece bytes: with piece 4, a 10-byte header
// is taken as 4, 4 and 2 bytes with two pauses. Fails on timeout, on the peer closing, or on a
// socket error.
bool RawComClient::read(std::span<BYTE> data, std::chrono::steady_clock::time_point until, size_t piece,
                        std::chrono::milliseconds pause) {
  size_t in_piece = 0;
  while (!data.empty()) {
    if (in_piece == piece) {
      std::this_thread::sleep_for(pause);
      in_piece = 0;
    }
    // Rounded up, so a remainder under a millisecond still gets a one-millisecond poll.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd wait{fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_.get(), data.data(), std::min(data.size(), piece - in_piece), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    // EAGAIN or EINTR: nothing was read, so it polls again.
    if (n < 0) continue;
    data = data.subspan(static_cast<size_t>(n));
    in_piece += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform::testing
