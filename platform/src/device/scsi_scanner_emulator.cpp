// SCSI scanner nodes and ASPI targets of emulator processes: one connection (a socket and its
// shared-memory channel) per open; each pass-through request and its reply
// go through the channel as one exchange (see emulator_protocol.h).
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "emulator_client.h"
#include "platform/device/emulator_protocol.h"
#include "scsi_scanner_backend.h"

namespace platform {
namespace {

using namespace emulator;

// Runs one pass-through request at a time under mutex_ and refuses all later ones once broken_ or
// cancelled_ is set. Only cancelled_ is atomic, because cancel_io writes it from another thread
// while execute holds the lock.
class EmulatorScsiConnection final : public ScsiConnection {
 public:
  EmulatorScsiConnection(UniqueFd socket, std::unique_ptr<Channel> channel)
      : socket_(std::move(socket)), channel_(std::move(channel)) {}

  DWORD execute(const ScsiCommand& command, ScsiOutcome& outcome, std::chrono::milliseconds timeout) override {
    // Cleared first so that every early return leaves no status, count or sense from an earlier
    // command.
    outcome = {};
    if (command.data.size() > kMaxScsiTransfer) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (broken_) return ERROR_DEVICE_NOT_CONNECTED;
    const auto transfer = static_cast<uint32_t>(command.data.size());
    ScsiRequest request;
    request.direction = static_cast<BYTE>(command.direction);
    request.cdb = command.cdb;
    request.transfer_length = transfer;
    request.timeout_ms = wire_timeout(timeout);
    request.data_out = command.data;
    channel_->post(FrameType::scsi, 0, encode_scsi_request(request));
    FrameHeader reply;
    // The wait is given the socket and cancelled_ so that a hang-up or cancel_io can end it.
    const Channel::Watch watch{socket_.get(), cancelled_};
    // Transport errors put the connection out of step through fail(). An error the emulator
    // reports in reply.arg is returned as is and leaves the connection usable.
    if (const DWORD error = channel_->await_reply(reply, transfer, reply_deadline(timeout), watch)) return fail(error);
    if (reply.arg != ERROR_SUCCESS) return reply.arg;
    const std::optional<ScsiReply> answer = decode_scsi_reply(channel_->reply_payload(reply));
    const bool in = command.direction == ScsiDirection::in;
    // A reply counts only if it moved no more than was asked, sent no data for a command that is
    // not inbound, and sent exactly the bytes it says it moved for an inbound one. For example, an
    // inbound 512-byte request answered with moved 200 and 200 bytes passes and fills the first
    // 200 bytes of command.data.
    if (!answer || answer->moved > transfer || (!in && !answer->data_in.empty()) ||
        (in && answer->data_in.size() != answer->moved)) {
      return fail(ERROR_INVALID_DATA);
    }
    std::copy(answer->data_in.begin(), answer->data_in.end(), command.data.begin());
    outcome.target_status = answer->target_status;
    outcome.transferred = answer->moved;
    outcome.sense = answer->sense;
    return ERROR_SUCCESS;
  }

  // The emulated scanner is the target's only logical unit.
  BYTE logical_unit() override { return 0; }

  // The exchange in progress cannot be taken back from the emulator: the
  // connection ends, which also ends the emulator's side of it.
  void cancel_io() override {
    // Set before the shutdown and without mutex_, which execute holds while waiting, so that the
    // woken wait answers ERROR_OPERATION_ABORTED through fail() rather than a lost device.
    cancelled_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    channel_->wake();
  }

 private:
  // The connection is out of step from here on.
  DWORD fail(DWORD error) {
    // A cancel wins; otherwise bad data and a timeout keep their codes, and any other error reads
    // as a lost device.
    broken_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (error == ERROR_INVALID_DATA) return error;
    return error == ERROR_SEM_TIMEOUT ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED;
  }

  UniqueFd socket_;
  std::unique_ptr<Channel> channel_;
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  bool broken_ = false;
};

class EmulatorBackend final : public detail::ScsiScannerBackend {
 public:
  void list(std::vector<unsigned>& nodes) override {
    for (const Endpoint& endpoint : list_scsi_endpoints()) {
      if (const std::optional<unsigned> node = parse_scsi_scanner_path(endpoint.interface_path)) nodes.push_back(*node);
    }
  }

  DWORD open(unsigned node, std::unique_ptr<ScsiConnection>& out) override {
    return open_endpoint(find_scsi_endpoint(node), out);
  }

  void list_aspi(std::vector<AspiAddress>& targets) override {
    for (const Endpoint& endpoint : list_aspi_endpoints()) {
      if (const std::optional<AspiAddress> address = parse_aspi_target_path(endpoint.interface_path)) {
        targets.push_back(*address);
      }
    }
  }

  DWORD open_aspi(AspiAddress address, std::unique_ptr<ScsiConnection>& out) override {
    return open_endpoint(find_aspi_endpoint(address), out);
  }

 private:
  // An unknown endpoint answers ERROR_FILE_NOT_FOUND, and one whose device is not present answers
  // ERROR_DEVICE_NOT_CONNECTED. Connect errors pass through, and out is set only on success.
  static DWORD open_endpoint(const std::optional<Endpoint>& endpoint, std::unique_ptr<ScsiConnection>& out) {
    if (!endpoint) return ERROR_FILE_NOT_FOUND;
    if (!endpoint->present) return ERROR_DEVICE_NOT_CONNECTED;
    UniqueFd socket;
    std::unique_ptr<Channel> channel;
    if (const DWORD error = connect_channel(*endpoint, socket, channel)) return error;
    out = std::make_unique<EmulatorScsiConnection>(std::move(socket), std::move(channel));
    return ERROR_SUCCESS;
  }
};

}  // namespace

detail::ScsiScannerBackend& detail::scsi_emulator_backend() {
  static EmulatorBackend instance;
  return instance;
}

}  // namespace platform
