// Devices of emulator processes: one socket connection per open, one
// request and its reply at a time (see emulator_protocol.h).
#include <sys/socket.h>

#include <atomic>
#include <mutex>

#include "platform/emulator_endpoint.h"
#include "platform/emulator_protocol.h"
#include "platform/still_image.h"
#include "platform/usb_interface_path.h"
#include "still_image_backend.h"

namespace platform {
namespace {

using namespace emulator;

// Grace added to a time-out the emulator applies itself, before the client
// gives up on a reply.
constexpr std::chrono::milliseconds kReplyGrace{2000};

uint32_t wire_timeout(std::chrono::milliseconds timeout) {
  return timeout >= kNoIoTimeout ? kNoTimeout : static_cast<uint32_t>(timeout.count());
}

Deadline reply_deadline(std::chrono::milliseconds timeout) {
  if (timeout >= kNoIoTimeout) return std::nullopt;
  return std::chrono::steady_clock::now() + timeout + kReplyGrace;
}

class EmulatorConnection final : public DeviceConnection {
 public:
  explicit EmulatorConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  DWORD handshake() {
    std::lock_guard lock(mutex_);
    Frame reply;
    if (DWORD error = exchange(FrameType::descriptor, 0, {}, reply, reply_deadline(io_watchdog()))) return error;
    if (reply.header.arg != ERROR_SUCCESS) return reply.header.arg;
    const auto& p = reply.payload;
    auto be16 = [&](size_t i) { return static_cast<WORD>((p[i] << 8) | p[i + 1]); };
    descriptor_ = {be16(0), be16(2), be16(4), be16(6)};
    return ERROR_SUCCESS;
  }

  DWORD descriptor(UsbDeviceDescriptor& out) override {
    out = descriptor_;
    return ERROR_SUCCESS;
  }

  DWORD bulk_write(std::span<const BYTE> data) override {
    if (data.size() > kMaxWrite) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    Frame reply;
    if (DWORD error = exchange(FrameType::write, 0, data, reply, reply_deadline(io_watchdog()))) return error;
    return reply.header.arg;
  }

  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
    received = 0;
    uint32_t max = static_cast<uint32_t>(std::min<size_t>(buffer.size(), kMaxRead));
    BYTE payload[4];
    write_be32(payload, wire_timeout(timeout));
    std::lock_guard lock(mutex_);
    Frame reply;
    if (DWORD error = exchange(FrameType::read, max, payload, reply, reply_deadline(timeout), max)) return error;
    if (reply.header.arg != ERROR_SUCCESS) return reply.header.arg;
    std::copy(reply.payload.begin(), reply.payload.end(), buffer.begin());
    received = reply.payload.size();
    return ERROR_SUCCESS;
  }

  DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override {
    BYTE payload[4];
    write_be32(payload, wire_timeout(timeout));
    std::lock_guard lock(mutex_);
    Frame reply;
    if (DWORD error = exchange(FrameType::wait, 0, payload, reply, reply_deadline(timeout))) return error;
    if (reply.header.arg != ERROR_SUCCESS) return reply.header.arg;
    std::copy(reply.payload.begin(), reply.payload.end(), event.begin());
    return ERROR_SUCCESS;
  }

  // Used when the handle closes: ends a wait in progress and every later
  // request on this connection.
  void cancel_event_wait() override {
    cancelled_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  DWORD exchange(FrameType type, uint32_t arg, std::span<const BYTE> payload, Frame& reply, const Deadline& deadline,
                 uint32_t max = 0) {
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (broken_) return ERROR_DEVICE_NOT_CONNECTED;
    DWORD error = write_frame(fd_.get(), type, arg, payload);
    if (!error) error = read_frame(fd_.get(), reply, deadline);
    if (!error && !reply_fits(reply, type, max)) error = ERROR_INVALID_DATA;
    if (!error) return ERROR_SUCCESS;
    // The stream is out of step from here on (a late reply may still come).
    broken_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    return error == ERROR_SEM_TIMEOUT ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED;
  }

  UniqueFd fd_;
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  bool broken_ = false;
  UsbDeviceDescriptor descriptor_;
};

class EmulatorBackend final : public detail::StillImageBackend {
 public:
  void list(std::vector<std::string>& paths) override {
    for (Endpoint& endpoint : list_endpoints()) {
      if (endpoint.present) paths.push_back(std::move(endpoint.interface_path));
    }
  }

  DWORD open(std::string_view path, std::unique_ptr<DeviceConnection>& out) override {
    for (const Endpoint& endpoint : list_endpoints()) {
      if (!same_interface_path(endpoint.interface_path, path)) continue;
      if (!endpoint.present) return ERROR_DEVICE_NOT_CONNECTED;
      UniqueFd fd;
      if (connect_unix(endpoint.socket, fd) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
      auto connection = std::make_unique<EmulatorConnection>(std::move(fd));
      if (DWORD error = connection->handshake()) return error;
      out = std::move(connection);
      return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
  }
};

}  // namespace

detail::StillImageBackend& detail::emulator_backend() {
  static EmulatorBackend instance;
  return instance;
}

}  // namespace platform
