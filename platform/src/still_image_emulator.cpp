// Devices of emulator processes: one socket connection per open (kept
// across closes and reopens), one request and its reply at a time (see
// emulator_protocol.h).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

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

// Connections whose device open was released, kept for the next open of the
// same emulator socket by this process: that open then costs one exchange,
// not a connect, a new server thread and the handshake. Entries inherited
// through fork belong to the parent and are only closed.
class IdleConnections {
 public:
  void put(const std::filesystem::path& socket, UniqueFd fd) {
    std::lock_guard lock(mutex_);
    if (idle_.size() == kMaxIdle) idle_.pop_front();
    idle_.push_back({socket, ::getpid(), std::move(fd)});
  }

  // An idle connection to `socket`, or an invalid descriptor.
  UniqueFd take(const std::filesystem::path& socket) {
    std::lock_guard lock(mutex_);
    const pid_t self = ::getpid();
    std::erase_if(idle_, [&](const Idle& idle) { return idle.owner != self; });
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->socket != socket) continue;
      UniqueFd fd = std::move(it->fd);
      idle_.erase(it);
      return fd;
    }
    return UniqueFd();
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  struct Idle {
    std::filesystem::path socket;
    pid_t owner;
    UniqueFd fd;
  };
  std::mutex mutex_;
  std::deque<Idle> idle_;
};

// Never destroyed, so that a device closed during the process's exit still
// finds it; the idle sockets close with the process.
IdleConnections& idle_connections() {
  static auto* idle = new IdleConnections;
  return *idle;
}

class EmulatorConnection final : public DeviceConnection {
 public:
  EmulatorConnection(UniqueFd fd, std::filesystem::path socket) : fd_(std::move(fd)), socket_(std::move(socket)) {}

  // A connection that never waited for events and is still in step ends its
  // device open and goes back to the idle set; any other is closed.
  ~EmulatorConnection() override {
    if (broken_ || waited_ || write_frame(fd_.get(), FrameType::release, 0) != ERROR_SUCCESS) return;
    idle_connections().put(socket_, std::move(fd_));
  }

  // Opens the device on this connection: `descriptor` on a new connection,
  // `reopen` on one taken from the idle set.
  DWORD handshake(FrameType request) {
    std::lock_guard lock(mutex_);
    Frame reply;
    if (DWORD error = exchange(request, 0, {}, reply, reply_deadline(io_watchdog()))) return error;
    if (reply.header.arg != ERROR_SUCCESS) return reply.header.arg;
    const auto& p = reply.payload;
    auto be16 = [&](size_t i) { return static_cast<WORD>((p[i] << 8) | p[i + 1]); };
    descriptor_ = {be16(0), be16(2), be16(4), be16(6)};
    return ERROR_SUCCESS;
  }

  // True once the stream is out of step (or the emulator is gone).
  bool broken() const { return broken_; }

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

  // The data reply's payload is received straight into `buffer`.
  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
    received = 0;
    uint32_t max = static_cast<uint32_t>(std::min<size_t>(buffer.size(), kMaxRead));
    BYTE payload[4];
    write_be32(payload, wire_timeout(timeout));
    const Deadline deadline = reply_deadline(timeout);
    std::lock_guard lock(mutex_);
    if (DWORD error = usable()) return error;
    FrameHeader reply;
    DWORD error = write_frame(fd_.get(), FrameType::read, max, payload);
    if (!error) error = read_header(fd_.get(), reply, deadline);
    if (!error && !reply_header_fits(reply, FrameType::read, max)) error = ERROR_INVALID_DATA;
    if (!error) {
      // An error reply's bytes (the emulator sends none) never reach the caller.
      std::vector<BYTE> discard(reply.arg == ERROR_SUCCESS ? 0 : reply.length);
      error = recv_exact(fd_.get(), reply.arg == ERROR_SUCCESS ? buffer.first(reply.length) : discard, deadline);
      if (error == ERROR_HANDLE_EOF) error = ERROR_BROKEN_PIPE;
    }
    if (error) return fail(error);
    if (reply.arg != ERROR_SUCCESS) return reply.arg;
    received = reply.length;
    return ERROR_SUCCESS;
  }

  DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override {
    waited_ = true;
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
  // request on this connection. A connection that never waited has nothing
  // to end and stays whole for the idle set.
  void cancel_event_wait() override {
    cancelled_ = true;
    if (waited_) ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  DWORD usable() const {
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (broken_) return ERROR_DEVICE_NOT_CONNECTED;
    return ERROR_SUCCESS;
  }

  DWORD exchange(FrameType type, uint32_t arg, std::span<const BYTE> payload, Frame& reply, const Deadline& deadline) {
    if (DWORD error = usable()) return error;
    DWORD error = write_frame(fd_.get(), type, arg, payload);
    if (!error) error = read_frame(fd_.get(), reply, deadline);
    if (!error && !reply_fits(reply, type)) error = ERROR_INVALID_DATA;
    return error ? fail(error) : ERROR_SUCCESS;
  }

  // The stream is out of step from here on (a late reply may still come).
  DWORD fail(DWORD error) {
    broken_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    return error == ERROR_SEM_TIMEOUT ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED;
  }

  UniqueFd fd_;
  const std::filesystem::path socket_;
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> waited_{false};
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
      // Idle connections first; one whose emulator has gone (or restarted)
      // breaks on the first exchange and is dropped.
      for (UniqueFd fd; (fd = idle_connections().take(endpoint.socket)).valid();) {
        auto connection = std::make_unique<EmulatorConnection>(std::move(fd), endpoint.socket);
        DWORD error = connection->handshake(FrameType::reopen);
        if (error == ERROR_SUCCESS) out = std::move(connection);
        if (!connection || !connection->broken()) return error;
      }
      UniqueFd fd;
      if (connect_unix(endpoint.socket, fd) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
      auto connection = std::make_unique<EmulatorConnection>(std::move(fd), endpoint.socket);
      if (DWORD error = connection->handshake(FrameType::descriptor)) return error;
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
