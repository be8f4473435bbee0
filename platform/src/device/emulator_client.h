// The client side of a device connection to an emulator process, shared by
// the still-image and the SCSI scanner backends: time-outs on the wire and
// the deadline of a reply, and the connect that takes the channel.
#pragma once

#include <chrono>
#include <memory>

#include "platform/device/emulator_channel.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/unix_socket.h"

namespace platform::emulator {

// A time-out as the wire carries it (kNoTimeout for no limit).
uint32_t wire_timeout(std::chrono::milliseconds timeout);
// When to give up on a reply to a request the emulator serves within
// `timeout`: a grace after it, none for no limit.
Deadline reply_deadline(std::chrono::milliseconds timeout);
// Connects to the endpoint's device socket and takes the channel it sends:
// ERROR_FILE_NOT_FOUND when nothing listens, the emulator's refusal
// (ERROR_BUSY), ERROR_DEVICE_NOT_CONNECTED for anything malformed.
DWORD connect_channel(const Endpoint& endpoint, UniqueFd& socket, std::unique_ptr<Channel>& channel);

}  // namespace platform::emulator
