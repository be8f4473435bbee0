/*
 * Drives one open's bulk exchange through four phases. Command bytes fill a fixed-size block, an
 * optional data-out phase takes the length the block announces, and data-in bytes and a one-byte
 * status are drained by reads. Execution, faults, liveness and the turn shared across opens belong
 * to Device, while this class keeps the per-open phase and buffers under the link's mutex.
 * scsi_command runs the same steps in a single call. The turn is taken when a full block arrives
 * and released once good status is read, or when a fault, cancel, stall or failure drops the
 * exchange.
 */
#include "handle.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace devsim {
namespace {

// USB 2.0 high-speed bulk, effective.
constexpr double kUsb2BytesPerSecond = 38e6;

}  // namespace

Handle::Handle(std::shared_ptr<Device> device, std::shared_ptr<HandleLink> link)
    : device_(std::move(device)), link_(std::move(link)) {}

Handle::~Handle() { device_->detach(link_); }

// Leaves has_turn_ alone. Callers pair it with end_turn, except where the turn must survive.
void Handle::reset_exchange() {
  phase_ = Phase::command;
  cdb_fill_ = 0;
  data_out_.clear();
  data_out_expected_ = 0;
  fault_.reset();
  answer_.reset();
  in_pos_ = 0;
  line_index_ = UINT64_MAX;
}

void Handle::end_turn() {
  if (!has_turn_) return;
  has_turn_ = false;
  device_->release_turn(*link_);
}

// take() is called until every byte is used or an error stops it. take() also consumes the rest of
// data on its own errors.
DWORD Handle::bulk_write(std::span<const BYTE> data) {
  std::unique_lock lock(link_->mutex);
  if (link_->io_cancelled) return ERROR_OPERATION_ABORTED;
  if (!device_->alive(*link_)) return ERROR_DEVICE_NOT_CONNECTED;
  DWORD error = ERROR_SUCCESS;
  while (!data.empty() && error == ERROR_SUCCESS) error = take(data);
  if (error == ERROR_DEVICE_NOT_CONNECTED) {
    // An injected removal: unplugging wakes every handle, this one included,
    // so it runs without this handle's lock.
    lock.unlock();
    device_->unplug();
  }
  return error;
}

DWORD Handle::take(std::span<const BYTE>& data) {
  // A new command block while an answer is still queued: the host gave up on
  // that exchange, so it is dropped.
  if (phase_ == Phase::data_in || phase_ == Phase::status) reset_exchange();
  if (phase_ == Phase::command) {
    const size_t n = std::min(data.size(), cdb_.size() - cdb_fill_);
    std::copy_n(data.begin(), n, cdb_.begin() + static_cast<ptrdiff_t>(cdb_fill_));
    cdb_fill_ += n;
    data = data.subspan(n);
    if (cdb_fill_ < cdb_.size()) return ERROR_SUCCESS;
    // The turn is acquired only once per exchange, even across a CHECK CONDITION and its REQUEST
    // SENSE.
    if (!has_turn_) {
      // Another open's command (data phase, status, its sense) runs to its end first.
      if (DWORD error = device_->acquire_turn(*link_)) {
        // A refused turn discards the block and the rest of this write.
        reset_exchange();
        data = {};
        return error;
      }
      has_turn_ = true;
    }
    fault_ = device_->arrive(cdb_);
    // cdb_write gives ERROR_GEN_FAILURE. unplug gives ERROR_DEVICE_NOT_CONNECTED, which bulk_write
    // turns into a real unplug.
    if (fault_ && (fault_->action == FaultAction::cdb_write || fault_->action == FaultAction::unplug)) {
      device_->log_pipe_failure(*link_, cdb_, {}, *fault_);
      const bool unplug = fault_->action == FaultAction::unplug;
      reset_exchange();
      end_turn();
      data = {};
      return unplug ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    }
    data_out_expected_ = data_out_length(cdb_);
    // A command without data-out runs at once, within the same write.
    if (data_out_expected_ == 0) {
      run_command();
      return ERROR_SUCCESS;
    }
    phase_ = Phase::data_out;
    data_out_.clear();
    return ERROR_SUCCESS;
  }
  // Phase::data_out
  const size_t n = std::min<size_t>(data.size(), data_out_expected_ - data_out_.size());
  data_out_.insert(data_out_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
  data = data.subspan(n);
  if (data_out_.size() < data_out_expected_) return ERROR_SUCCESS;
  // A transfer fault fires only once every data-out byte has arrived, and the command never runs.
  if (fault_ && fault_->action == FaultAction::transfer) {
    device_->log_pipe_failure(*link_, cdb_, data_out_, *fault_);
    reset_exchange();
    end_turn();
    data = {};
    return ERROR_GEN_FAILURE;
  }
  run_command();
  return ERROR_SUCCESS;
}

void Handle::run_command() {
  // The latency sleep holds the link mutex.
  if (auto latency = device_->latency(); latency.count() > 0) std::this_thread::sleep_for(latency);
  device_->execute(*link_, cdb_, data_out_, fault_, answer_);
  cdb_fill_ = 0;
  data_out_.clear();
  fault_.reset();
  in_pos_ = 0;
  line_index_ = UINT64_MAX;
  // An answer with no data goes straight to the status byte.
  phase_ = answer_.length > 0 ? Phase::data_in : Phase::status;
  pace_start_ = Clock::now();
  paced_bytes_ = 0;
  link_->wake.notify_all();
}

// Loops on the link's condition variable. After a timeout it still takes an answer that arrived at
// the deadline, and keeps the exchange when none did.
DWORD Handle::bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) {
  received = 0;
  std::unique_lock lock(link_->mutex);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (link_->io_cancelled) return cancelled_read();
    if (!device_->alive(*link_)) return ERROR_DEVICE_NOT_CONNECTED;
    if (answered()) break;
    if (link_->wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (!device_->alive(*link_)) return ERROR_DEVICE_NOT_CONNECTED;
      if (!answered()) return ERROR_SEM_TIMEOUT;
    }
  }
  if (answer_.held_at_clearing) {
    if (const DWORD error = await_release(lock, deadline)) return error;
  }
  if (answer_.stalls) return stall(lock, deadline);
  if (answer_.transfer_fails) {
    reset_exchange();
    end_turn();
    return ERROR_GEN_FAILURE;
  }
  return transfer(buffer, received);
}

DWORD Handle::await_release(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  const auto ended = [&] { return link_->io_cancelled || !device_->alive(*link_); };
  if (!link_->wake.wait_until(lock, deadline, [&] { return ended() || !device_->holds(answer_); })) {
    return ERROR_SEM_TIMEOUT;
  }
  if (link_->io_cancelled) return cancelled_read();
  return device_->alive(*link_) ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

// On a timeout the exchange and the turn are dropped, and ERROR_SEM_TIMEOUT is returned.
DWORD Handle::stall(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  // Nothing comes back until the host gives up (or the device goes away).
  link_->wake.wait_until(lock, deadline, [&] { return link_->io_cancelled || !device_->alive(*link_); });
  if (link_->io_cancelled) return cancelled_read();
  reset_exchange();
  end_turn();
  return device_->alive(*link_) ? ERROR_SEM_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD Handle::scsi_command(const platform::ScsiCommand& command, platform::ScsiOutcome& outcome,
                           std::chrono::milliseconds timeout) {
  outcome = {};
  std::unique_lock lock(link_->mutex);
  if (link_->io_cancelled) return ERROR_OPERATION_ABORTED;
  if (!device_->alive(*link_)) return ERROR_DEVICE_NOT_CONNECTED;
  // A CDB must be 1 to cdb_.size() bytes. A shorter one is zero-padded, so a 6-byte CDB leaves the
  // rest of cdb_ zero.
  if (command.cdb.empty() || command.cdb.size() > cdb_.size()) return ERROR_INVALID_PARAMETER;
  // One request is one whole command: whatever a bulk exchange left is gone.
  reset_exchange();
  cdb_.fill(0);
  std::copy(command.cdb.begin(), command.cdb.end(), cdb_.begin());
  if (!has_turn_) {
    if (DWORD error = device_->acquire_turn(*link_)) return error;
    has_turn_ = true;
  }
  const bool in = command.direction == platform::ScsiDirection::in;
  if (command.direction == platform::ScsiDirection::out) data_out_.assign(command.data.begin(), command.data.end());
  fault_ = device_->arrive(cdb_);
  // A transfer fault fails an out request before it runs. For an in request it goes on to
  // execute().
  if (fault_ && (fault_->action == FaultAction::cdb_write || fault_->action == FaultAction::unplug ||
                 (fault_->action == FaultAction::transfer && !in))) {
    device_->log_pipe_failure(*link_, cdb_, data_out_, *fault_);
    const bool unplug = fault_->action == FaultAction::unplug;
    reset_exchange();
    end_turn();
    if (!unplug) return ERROR_GEN_FAILURE;
    lock.unlock();
    device_->unplug();
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  if (auto latency = device_->latency(); latency.count() > 0) std::this_thread::sleep_for(latency);
  device_->execute(*link_, cdb_, data_out_, fault_, answer_, static_cast<uint32_t>(command.data.size()));
  if (answer_.held_at_clearing) {
    // The request ends with its wait: an answer still held goes with it.
    if (const DWORD error = await_release(lock, Clock::now() + timeout)) {
      reset_exchange();
      end_turn();
      return error;
    }
  }
  if (answer_.stalls) return stall(lock, Clock::now() + timeout);
  if (answer_.transfer_fails) {
    reset_exchange();
    end_turn();
    return ERROR_GEN_FAILURE;
  }
  if (in) {
    // produce fills the whole data buffer and zero-pads past the answer.
    in_pos_ = 0;
    produce(command.data.data(), command.data.size());
  }
  // transferred is always the full buffer size.
  outcome.transferred = command.data.size();
  outcome.target_status = answer_.status;
  if (outcome.target_status == platform::kScsiStatusCheckCondition) outcome.sense = device_->take_sense();
  // Unlike bulk reads, the turn is freed even after CHECK CONDITION, because the sense already
  // came back in outcome.
  reset_exchange();
  end_turn();
  return ERROR_SUCCESS;
}

bool Handle::ready_transfer(std::span<BYTE> buffer, size_t& received) {
  received = 0;
  std::lock_guard lock(link_->mutex);
  if (link_->io_cancelled || !device_->alive(*link_) || !answered() || answer_.stalls || answer_.transfer_fails ||
      device_->holds(answer_) || buffer.empty()) {
    return false;
  }
  return transfer(buffer, received) == ERROR_SUCCESS;
}

bool Handle::in_command() {
  std::lock_guard lock(link_->mutex);
  return has_turn_;
}

// A status read gives one byte whatever the buffer size, and resets the exchange.
DWORD Handle::transfer(std::span<BYTE> buffer, size_t& received) {
  if (buffer.empty()) return ERROR_SUCCESS;
  if (phase_ == Phase::status) {
    buffer[0] = answer_.status;
    received = 1;
    reset_exchange();
    // After a CHECK CONDITION the turn is kept for the REQUEST SENSE that
    // fetches its sense; another open's command would clear it.
    if (buffer[0] == 0) end_turn();
    return ERROR_SUCCESS;
  }
  // A data phase ends its transfer: the status byte comes on a read of its own.
  const size_t n = std::min<size_t>(buffer.size(), answer_.length - in_pos_);
  received = produce(buffer.data(), n);
  device_->note_data_read(answer_.sequence, static_cast<uint32_t>(received));
  in_pos_ += static_cast<uint32_t>(received);
  if (in_pos_ == answer_.length) phase_ = Phase::status;
  if (answer_.image && device_->options().usb2_pacing) {
    paced_bytes_ += received;
    // Sleeps until paced_bytes_ / 38e6 seconds after pace_start_. A total of 3.8 MB ends 0.1 s
    // after the start.
    std::this_thread::sleep_until(pace_start_ + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(paced_bytes_ / kUsb2BytesPerSecond)));
  }
  return ERROR_SUCCESS;
}

// Always reports size bytes. Bytes past answer_.valid or past the fixed answer are zeros.
size_t Handle::produce(BYTE* out, size_t size) {
  size_t written = 0;
  uint32_t pos = in_pos_;
  if (answer_.image) {
    ImageStream& stream = *answer_.image;
    const uint32_t b = stream.bytes_per_line();
    while (written < size && pos < answer_.valid) {
      const uint64_t page_byte = answer_.image_offset + pos;
      const uint64_t line = page_byte / b;
      const uint32_t column = static_cast<uint32_t>(page_byte % b);
      const size_t chunk = std::min<size_t>({size_t{b} - column, size_t{answer_.valid} - pos, size - written});
      // Whole aligned lines are encoded straight into out. Partial lines go through line_, so a
      // read ending mid-line and the next one starting there encode that line once.
      if (column == 0 && chunk == b) {
        stream.line(line, out + written);
      } else {
        if (line_index_ != line) {
          line_.resize(b);
          stream.line(line, line_.data());
          line_index_ = line;
        }
        std::memcpy(out + written, line_.data() + column, chunk);
      }
      written += chunk;
      pos += static_cast<uint32_t>(chunk);
    }
  } else if (pos < answer_.fixed.size()) {
    const size_t chunk = std::min(size, answer_.fixed.size() - pos);
    std::memcpy(out, answer_.fixed.data() + pos, chunk);
    written = chunk;
  }
  std::memset(out + written, 0, size - written);  // zeros after the valid bytes
  return size;
}

DWORD Handle::wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) {
  return device_->wait_event(*link_, event, timeout);
}

void Handle::cancel_event_wait() { device_->cancel_event_wait(*link_); }

void Handle::give_back_event(const std::array<BYTE, 8>& event) { device_->give_back_event(event); }

void Handle::cancel_io() {
  {
    std::lock_guard lock(link_->mutex);
    link_->io_cancelled = true;
  }
  // The notify runs after the lock is released and wakes this link's reads and stalls.
  link_->wake.notify_all();
}

// The exchange and the turn are dropped together, so other opens can run.
DWORD Handle::cancelled_read() {
  reset_exchange();
  end_turn();
  return ERROR_OPERATION_ABORTED;
}

}  // namespace devsim
