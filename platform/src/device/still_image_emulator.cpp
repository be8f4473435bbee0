// Devices of emulator processes: one connection (a socket and its shared-
// memory channel) per open, kept across closes and reopens; one request and
// its reply at a time (see emulator_protocol.h and emulator_channel.h).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "emulator_client.h"
#include "platform/device/emulator_channel.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/emulator_protocol.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "still_image_backend.h"

namespace platform {
namespace {

using namespace emulator;

// One connection to an emulator's device.
struct Link {
  std::string interface_path;
  UniqueFd socket;
  std::unique_ptr<Channel> channel;
  bool release_pending = false;    // a release was posted; its answer is not taken yet
  UsbDeviceDescriptor descriptor;  // as the device's first open gave it
};

// Connections whose device open was released, kept for the next open of the
// same device by this process: that open then costs no exchange of its own
// (its reopen goes with its first request), not a look through the run
// folder, a connect, a new emulator thread and a new channel. Entries
// inherited through fork belong to the parent and are only closed.
class IdleConnections {
 public:
  void put(Link link) {
    std::lock_guard lock(mutex_);
    if (idle_.size() == kMaxIdle) idle_.pop_front();
    idle_.push_back({::getpid(), std::move(link)});
  }

  // An idle connection to the device at `interface_path`, if there is one.
  std::optional<Link> take(std::string_view interface_path) {
    std::lock_guard lock(mutex_);
    const pid_t self = ::getpid();
    std::erase_if(idle_, [&](const Idle& idle) { return idle.owner != self; });
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (!same_interface_path(it->link.interface_path, interface_path)) continue;
      Link link = std::move(it->link);
      idle_.erase(it);
      return link;
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  struct Idle {
    pid_t owner;
    Link link;
  };
  std::mutex mutex_;
  std::deque<Idle> idle_;
};

// Never destroyed, so that a device closed during the process's exit still
// finds it; the idle connections close with the process.
IdleConnections& idle_connections() {
  static auto* idle = new IdleConnections;
  return *idle;
}

class EmulatorConnection final : public DeviceConnection {
 public:
  // A connection whose device is not open yet: `reopen_owed` for a kept
  // connection (its first request opens the device), otherwise handshake()
  // opens it.
  EmulatorConnection(Link link, bool reopen_owed) : link_(std::move(link)), reopen_owed_(reopen_owed) {}

  // A connection that never waited for events and is still in step goes
  // back to the idle set; any other is closed. Its device open ends at once
  // when it is inside a command, which other opens wait for (the release's
  // answer is taken by the next request on the connection); otherwise it
  // ends with the next open's reopen or the connection's end.
  ~EmulatorConnection() override {
    if (broken_ || waited_ || io_cancelled_) return;
    if (in_command_) {
      link_.channel->post(FrameType::release, 0);
      link_.release_pending = true;
    }
    idle_connections().put(std::move(link_));
  }

  // Opens the device on a new connection and takes its descriptor.
  DWORD handshake() {
    std::lock_guard lock(mutex_);
    FrameHeader reply;
    if (DWORD error = exchange(FrameType::descriptor, 0, {}, reply, 0, reply_deadline(io_watchdog()))) return error;
    if (reply.arg != ERROR_SUCCESS) return reply.arg;
    const std::span<const BYTE> p = link_.channel->reply_payload(reply);
    auto be16 = [&](size_t i) { return static_cast<WORD>((p[i] << 8) | p[i + 1]); };
    link_.descriptor = {be16(0), be16(2), be16(4), be16(6)};
    return ERROR_SUCCESS;
  }

  DWORD descriptor(UsbDeviceDescriptor& out) override {
    out = link_.descriptor;
    return ERROR_SUCCESS;
  }

  DWORD bulk_write(std::span<const BYTE> data) override {
    if (data.size() > kMaxWrite) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    drop_ahead();  // a new command block: the device drops an answer not read
    FrameHeader reply;
    if (DWORD error = exchange(FrameType::write, 0, data, reply, 0, reply_deadline(io_watchdog()))) return error;
    take_reply_ahead();
    return reply.arg;
  }

  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
    received = 0;
    const uint32_t max = static_cast<uint32_t>(std::min<size_t>(buffer.size(), kMaxRead));
    BYTE payload[4];
    write_be32(payload, wire_timeout(timeout));
    std::lock_guard lock(mutex_);
    if (DWORD error = usable()) return error;
    if (take_ahead(buffer, received)) return ERROR_SUCCESS;
    FrameHeader reply;
    if (DWORD error = exchange(FrameType::read, max, payload, reply, max, reply_deadline(timeout))) return error;
    if (reply.arg != ERROR_SUCCESS) return reply.arg;
    const std::span<const BYTE> data = link_.channel->reply_payload(reply);
    std::memcpy(buffer.data(), data.data(), data.size());
    received = data.size();
    take_reply_ahead();
    return ERROR_SUCCESS;
  }

  DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) override {
    waited_ = true;
    BYTE payload[4];
    write_be32(payload, wire_timeout(timeout));
    std::lock_guard lock(mutex_);
    keep_ahead();  // the bulk pipe's transfers outlive the wait's exchange
    FrameHeader reply;
    if (DWORD error = exchange(FrameType::wait, 0, payload, reply, 0, reply_deadline(timeout))) return error;
    if (reply.arg != ERROR_SUCCESS) return reply.arg;
    const std::span<const BYTE> data = link_.channel->reply_payload(reply);
    std::copy(data.begin(), data.end(), event.begin());
    return ERROR_SUCCESS;
  }

  // Used when the handle closes: ends a wait in progress and every later
  // request on this connection. A connection that never waited has nothing
  // to end and stays whole for the idle set.
  void cancel_event_wait() override {
    cancelled_ = true;
    if (!waited_) return;
    hang_up();
  }

  // The exchange in progress cannot be taken back from the emulator: the
  // connection ends, which also ends the emulator's side of it.
  void cancel_io() override {
    io_cancelled_ = true;
    cancelled_ = true;
    hang_up();
  }

 private:
  void hang_up() {
    ::shutdown(link_.socket.get(), SHUT_RDWR);
    link_.channel->wake();
  }

  DWORD usable() const {
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (broken_) return ERROR_DEVICE_NOT_CONNECTED;
    return ERROR_SUCCESS;
  }

  // Hands the next transfer sent ahead (as much of it as `buffer` takes, as
  // the device would) to a read; false when none is left.
  bool take_ahead(std::span<BYTE> buffer, size_t& received) {
    if (next_ahead_ == ahead_.count) return false;
    std::span<const BYTE>& transfer = ahead_.transfers[next_ahead_];
    received = std::min(buffer.size(), transfer.size());
    std::memcpy(buffer.data(), transfer.data(), received);
    transfer = transfer.subspan(received);
    if (transfer.empty()) ++next_ahead_;
    return true;
  }

  void take_reply_ahead() {
    ahead_ = link_.channel->reply_ahead();
    next_ahead_ = 0;
  }

  void drop_ahead() {
    ahead_ = {};
    next_ahead_ = 0;
  }

  // Copies the transfers not yet taken out of the channel's memory, which
  // the next request reuses.
  void keep_ahead() {
    std::vector<BYTE> kept;
    for (size_t i = next_ahead_; i < ahead_.count; ++i) {
      kept.insert(kept.end(), ahead_.transfers[i].begin(), ahead_.transfers[i].end());
    }
    kept_ = std::move(kept);
    size_t at = 0;
    for (size_t i = next_ahead_; i < ahead_.count; ++i) {
      ahead_.transfers[i] = std::span<const BYTE>(kept_).subspan(at, ahead_.transfers[i].size());
      at += ahead_.transfers[i].size();
    }
  }

  // Posts a request and takes its reply (first the answer to a release
  // still pending from the connection's last close).
  DWORD exchange(FrameType type, uint32_t arg, std::span<const BYTE> payload, FrameHeader& reply, uint32_t max,
                 const Deadline& deadline) {
    if (DWORD error = usable()) return error;
    const Channel::Watch watch{link_.socket.get(), cancelled_};
    if (link_.release_pending) {
      FrameHeader released;
      if (DWORD error = link_.channel->await_reply(released, 0, reply_deadline(io_watchdog()), watch)) {
        return fail(error);
      }
      link_.release_pending = false;
    }
    link_.channel->post(type, arg, payload, std::exchange(reopen_owed_, false) ? kReopenFirst : 0);
    if (DWORD error = link_.channel->await_reply(reply, max, deadline, watch)) return fail(error);
    in_command_ = (reply.flags & kInCommand) != 0;
    return ERROR_SUCCESS;
  }

  // The connection is out of step from here on (a late reply may still come).
  DWORD fail(DWORD error) {
    broken_ = true;
    ::shutdown(link_.socket.get(), SHUT_RDWR);
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    return error == ERROR_SEM_TIMEOUT ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED;
  }

  Link link_;
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> waited_{false};
  std::atomic<bool> io_cancelled_{false};
  bool broken_ = false;
  bool reopen_owed_;
  bool in_command_ = false;  // as the last reply said
  // Bulk IN transfers the emulator sent ahead and no read has taken yet:
  // views into the channel's memory (valid until the next request) or, once
  // kept, into kept_.
  AheadTransfers ahead_;
  size_t next_ahead_ = 0;
  std::vector<BYTE> kept_;
};

// Connects to an emulator's device socket and takes the channel it sends.
DWORD connect_device(const Endpoint& endpoint, Link& link) {
  link.interface_path = endpoint.interface_path;
  return connect_channel(endpoint, link.socket, link.channel);
}

class EmulatorBackend final : public detail::StillImageBackend {
 public:
  // The emulator tells its release only to an open (the device
  // descriptor).
  void list(std::vector<detail::ListedInterface>& devices) override {
    for (Endpoint& endpoint : list_endpoints()) {
      if (endpoint.present) devices.push_back({std::move(endpoint.interface_path), std::nullopt});
    }
  }

  DWORD open(std::string_view path, std::unique_ptr<DeviceConnection>& out) override {
    // Idle connections first: an unplugged device refuses the open as the
    // emulator would (the channel's presence word), and the device is opened
    // again with the first request. One whose emulator has gone (or
    // restarted) is dropped.
    while (std::optional<Link> link = idle_connections().take(path)) {
      if (Channel::hung_up(link->socket.get())) continue;
      if (!link->channel->device_present()) {
        idle_connections().put(std::move(*link));
        return ERROR_DEVICE_NOT_CONNECTED;
      }
      out = std::make_unique<EmulatorConnection>(std::move(*link), true);
      return ERROR_SUCCESS;
    }
    for (const Endpoint& endpoint : list_endpoints()) {
      if (!same_interface_path(endpoint.interface_path, path)) continue;
      if (!endpoint.present) return ERROR_DEVICE_NOT_CONNECTED;
      Link link;
      if (DWORD error = connect_device(endpoint, link)) return error;
      auto connection = std::make_unique<EmulatorConnection>(std::move(link), false);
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
