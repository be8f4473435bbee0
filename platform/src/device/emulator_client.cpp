/*
 * Connects a client to an emulator's device socket and maps its failures to a few error codes. It
 * also converts time-outs into the wire form and into the client's deadline for a reply.
 */
#include "emulator_client.h"

#include "platform/device/device_connection.h"
#include "platform/device/still_image.h"

namespace platform::emulator {
namespace {

// Grace added to a time-out the emulator applies itself, before the client
// gives up on a reply.
constexpr std::chrono::milliseconds kReplyGrace{2000};

}  // namespace

uint32_t wire_timeout(std::chrono::milliseconds timeout) {
  return timeout >= kNoIoTimeout ? kNoTimeout : static_cast<uint32_t>(timeout.count());
}

Deadline reply_deadline(std::chrono::milliseconds timeout) {
  if (timeout >= kNoIoTimeout) return std::nullopt;
  // The client waits kReplyGrace longer than the emulator does. For example, a 5000 ms request
  // time-out gives a deadline of now plus 7 s.
  return std::chrono::steady_clock::now() + timeout + kReplyGrace;
}

DWORD connect_channel(const Endpoint& endpoint, UniqueFd& socket, std::unique_ptr<Channel>& channel) {
  if (const DWORD error = connect_root_server(endpoint.socket, socket); error != ERROR_SUCCESS) {
    // Every connect failure other than access denied is reported as ERROR_FILE_NOT_FOUND, so
    // callers treat it as nothing listening.
    return error == ERROR_ACCESS_DENIED ? error : ERROR_FILE_NOT_FOUND;
  }
  UniqueFd shared;
  const DWORD error = read_channel_frame(socket.get(), shared, reply_deadline(io_watchdog()));
  // A time-out and the emulator's refusal pass through unchanged. Every other failure, including a
  // channel that cannot be attached, becomes ERROR_DEVICE_NOT_CONNECTED.
  if (error == ERROR_SEM_TIMEOUT || error == ERROR_BUSY) return error;
  if (error != ERROR_SUCCESS || Channel::attach(std::move(shared), channel) != ERROR_SUCCESS) {
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform::emulator
