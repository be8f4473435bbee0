// The framed unit and one open of it: the per-open framing (idle, command
// block, status, data phase of exactly the announced size, data status) and
// the turn that keeps one whole transaction at a time across opens.
#include "devsim/framed_unit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "framed_state.h"
#include "mk900/device_ids.h"
#include "platform/byte_order.h"
#include "platform/device/usb_interface_path.h"

namespace devsim {
namespace {

using State = FramedUnit::State;
using Clock = std::chrono::steady_clock;

// The V33's product id: a row of the device table without a product name of
// its own in the family's NVRAM names.
constexpr uint16_t kV33ProductId = 0x2303;

// How long a transaction waits for another open's to end.
constexpr std::chrono::seconds kTurnWatchdog{30};

// One open of the framed unit. The shared State holds the turn, the log, the faults and the plug
// generation, and every member here runs under its mutex. Written bytes fill a command block, and
// each full block runs a transaction that queues a status block and any data-in bytes for reads to
// drain. The read that empties the queue ends the transaction and frees the turn.
class FramedHandle final : public DeviceHandle {
 public:
  // generation holds the State generation at the time of the open. Each I/O call passes it to
  // alive() before touching the transaction.
  FramedHandle(std::shared_ptr<State> state, uint64_t id, uint32_t pid, uint64_t generation)
      : s_(std::move(state)), id_(id), pid_(pid), generation_(generation) {}

  // Closing drops any transaction in progress and frees the turn if this open held it, so opens
  // waiting in command() can go on.
  ~FramedHandle() override {
    std::lock_guard lock(s_->mutex);
    drop();
  }

  // fill_ and the phase outlive the call. A block can therefore be split across writes, or one
  // write can carry a block and its data-out bytes together.
  DWORD bulk_write(std::span<const BYTE> data) override {
    std::unique_lock lock(s_->mutex);
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (!s_->alive(generation_)) return ERROR_DEVICE_NOT_CONNECTED;
    while (!data.empty()) {
      if (phase_ == Phase::data_out) {
        // n is capped at the bytes still announced. Bytes past the data phase in the same write
        // start the next command block.
        const size_t n = std::min<size_t>(data.size(), expect_ - out_.size());
        out_.insert(out_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
        data = data.subspan(n);
        if (out_.size() == expect_) end_data_out();
        continue;
      }
      // A new command block while an answer is queued: the host gave up on
      // that transaction.
      if (phase_ == Phase::answering) drop();
      const size_t n = std::min(data.size(), block_.size() - fill_);
      std::copy_n(data.begin(), n, block_.begin() + static_cast<ptrdiff_t>(fill_));
      fill_ += n;
      data = data.subspan(n);
      // A partial block ends the loop because data is empty; fill_ keeps the count for the next
      // write.
      if (fill_ < block_.size()) continue;
      // fill_ is reset before command() runs. On an error the block counts as used and the rest of
      // data is discarded.
      fill_ = 0;
      if (const DWORD error = command(lock)) return error;
    }
    return ERROR_SUCCESS;
  }

  // Waits up to timeout for queued bytes or a stall or read-failure flag. A cancel or a lost
  // generation takes priority over an answer. A timeout here keeps the transaction, so a later
  // read can still fetch it.
  DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) override {
    received = 0;
    std::unique_lock lock(s_->mutex);
    const auto deadline = Clock::now() + timeout;
    auto ended = [&] { return cancelled_ || !s_->alive(generation_); };
    if (!s_->wake.wait_until(lock, deadline, [&] { return ended() || answered(); })) return ERROR_SEM_TIMEOUT;
    // abandon() drops the queued answer and frees the turn, so a cancelled read loses the
    // transaction.
    if (cancelled_) return abandon(ERROR_OPERATION_ABORTED);
    if (!s_->alive(generation_)) return ERROR_DEVICE_NOT_CONNECTED;
    if (stalls_) {
      // Nothing comes back until the host gives up or the unit goes away.
      const bool woke = s_->wake.wait_until(lock, deadline, ended);
      if (cancelled_) return abandon(ERROR_OPERATION_ABORTED);
      // woke means ended() turned true. A cancel was ruled out just above, so the unit went away.
      return abandon(woke ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SEM_TIMEOUT);
    }
    // The failed read drops the transaction, and the turn with it.
    if (read_fails_) return abandon(ERROR_GEN_FAILURE);
    transfer(buffer, received);
    return ERROR_SUCCESS;
  }

  // Non-blocking form of bulk_read. It copies what is queued now and returns false without
  // changing anything when nothing is queued, the answer stalls or fails, or the buffer is empty.
  bool ready_transfer(std::span<BYTE> buffer, size_t& received) override {
    received = 0;
    std::lock_guard lock(s_->mutex);
    if (cancelled_ || !s_->alive(generation_) || queue_.empty() || stalls_ || read_fails_ || buffer.empty()) {
      return false;
    }
    transfer(buffer, received);
    return true;
  }

  // True from a complete command block until its last queued byte is read or the transaction is
  // dropped.
  bool in_command() override {
    std::lock_guard lock(s_->mutex);
    return s_->turn == id_;
  }

  DWORD wait_event(std::array<BYTE, 8>&, std::chrono::milliseconds) override {
    // The unit has no button channel.
    return ERROR_NOT_SUPPORTED;
  }
  void cancel_event_wait() override {}
  void give_back_event(const std::array<BYTE, 8>&) override {}

  // cancelled_ is never reset. After a cancel, every write and read of this open returns
  // ERROR_OPERATION_ABORTED, and the notify wakes the waits in command() and bulk_read.
  void cancel_io() override {
    std::lock_guard lock(s_->mutex);
    cancelled_ = true;
    s_->wake.notify_all();
  }

 private:
  // idle takes command bytes, data_out collects expect_ bytes for a write function, and answering
  // holds queued bytes until they are read.
  enum class Phase { idle, data_out, answering };

  bool answered() const { return !queue_.empty() || stalls_ || read_fails_; }

  // A complete command block: waits for the turn, then runs the transaction.
  DWORD command(std::unique_lock<std::mutex>& lock) {
    // turn 0 means free, and the own id lets the holder go on. The wait is bounded by
    // kTurnWatchdog, and on timeout the block is gone because fill_ is already 0.
    const bool free = s_->wake.wait_for(
        lock, kTurnWatchdog, [&] { return cancelled_ || !s_->alive(generation_) || s_->turn == 0 || s_->turn == id_; });
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    if (!s_->alive(generation_)) return ERROR_DEVICE_NOT_CONNECTED;
    if (!free) return ERROR_SEM_TIMEOUT;
    s_->turn = id_;

    // Block layout, all little-endian: signature at the start, 64-bit length at 8, 32-bit check
    // code at 16, function at 20, parameter at 22.
    const BYTE* b = block_.data();
    // record() gives the log entry of this transaction. Its sequence lets current() find the entry
    // again later.
    FramedTransaction& t = s_->record(id_, pid_);
    t.length = platform::load_le64(b + 8);
    t.check_code = platform::load_le32(b + 16);
    t.function = platform::load_le16(b + 20);
    t.parameter = platform::load_le16(b + 22);
    sequence_ = t.sequence;
    check_ = t.check_code;
    function_ = t.function;
    parameter_ = t.parameter;
    const bool signed_block = std::memcmp(b, framed::kCommandId.data(), framed::kCommandId.size()) == 0;
    // Only signed blocks consume a fault. An unsigned block gets kBadSignature and no run.
    const std::optional<FramedFault> fault = signed_block ? s_->arrive(t.function, t.parameter) : std::nullopt;
    if (fault) t.fault = describe_framed_fault(*fault);
    // cdb_write and unplug queue nothing and free the turn at once. unplug also unplugs the unit
    // under the held lock.
    if (fault && (fault->kind == FramedFaultKind::cdb_write || fault->kind == FramedFaultKind::unplug)) {
      t.note = "command dropped";
      end_turn();
      if (fault->kind == FramedFaultKind::unplug) {
        s_->unplug_locked();
        return ERROR_DEVICE_NOT_CONNECTED;
      }
      return ERROR_GEN_FAILURE;
    }
    FramedReply reply;
    if (signed_block && fault && fault->kind == FramedFaultKind::eop_zero) {
      reply = s_->end_page_empty();
    } else if (signed_block) {
      reply = s_->run(t.function, t.parameter, t.length);
    } else {
      reply.status = framed::kBadSignature;
      reply.note = "command block without the signature";
    }
    t.note = reply.note;
    uint32_t check = check_;
    // A data phase exists only when the reply announces bytes and its status is below
    // kDeviceError. Faults below may recompute this.
    bool data_phase = reply.data_size != 0 && reply.status < framed::kDeviceError;
    if (fault) {
      switch (fault->kind) {
        case FramedFaultKind::status:
          reply.status = static_cast<uint32_t>(fault->value);
          data_phase = reply.data_size != 0 && reply.status < framed::kDeviceError;
          break;
        case FramedFaultKind::bare_status:
          reply.status = static_cast<uint32_t>(fault->value);
          reply.data_size = 0;
          data_phase = false;
          break;
        case FramedFaultKind::data_status: data_status_fault_ = static_cast<uint32_t>(fault->value); break;
        // The status block carries the complement, so 0x00000001 becomes 0xFFFFFFFE. The data
        // status block still carries check_ unchanged.
        case FramedFaultKind::bad_check: check = ~check_; break;
        case FramedFaultKind::oversize:
          // The host refuses the transaction at the status block.
          reply.data_size = fault->value;
          data_phase = false;
          break;
        case FramedFaultKind::short_clear: data_status_fault_ = framed::kGoodClear; [[fallthrough]];
        case FramedFaultKind::short_data:
          // The status block announces only the bytes that come.
          if (reply.data_in.size() > fault->value) reply.data_in.resize(fault->value);
          if (function_ >= framed::kFirstRead) reply.data_size = reply.data_in.size();
          data_phase = reply.data_size != 0 && reply.status < framed::kDeviceError;
          break;
        case FramedFaultKind::status_read: read_fails_ = true; break;
        case FramedFaultKind::stall: stalls_ = true; break;
        default: break;
      }
    }
    t.status = reply.status;
    t.data_size = reply.data_size;
    phase_ = Phase::answering;
    if (read_fails_ || stalls_) return ERROR_SUCCESS;
    const bool bad_id = fault && fault->kind == FramedFaultKind::bad_id;
    // bad_id puts a different id in place of kStatusId in the status block only.
    queue_status(bad_id ? "VELX" : framed::kStatusId, reply.status, reply.data_size, check);
    // Functions at or above kFirstRead are reads. Their data-in bytes follow the status block
    // directly, and the data status comes right after.
    if (data_phase && function_ >= framed::kFirstRead) {
      queue_.insert(queue_.end(), reply.data_in.begin(), reply.data_in.end());
      finish_data(0);
    } else if (data_phase) {
      phase_ = Phase::data_out;
      expect_ = reply.data_size;
      out_.clear();
    }
    s_->wake.notify_all();
    return ERROR_SUCCESS;
  }

  // take_data consumes the collected bytes and returns the data status. Its note is appended to
  // the log entry after "; ".
  void end_data_out() {
    std::string note;
    const uint32_t status = s_->take_data(function_, parameter_, out_, note);
    if (FramedTransaction* t = current()) {
      t->data_out = out_;
      if (!note.empty()) t->note += (t->note.empty() ? "" : "; ") + note;
    }
    out_.clear();
    phase_ = Phase::answering;
    finish_data(status);
    s_->wake.notify_all();
  }

  // Queues the data status block (a fault's status in place of `status`).
  void finish_data(uint32_t status) {
    // A data_status or short_clear fault overrides whatever status take_data or the read path
    // gave.
    if (data_status_fault_) status = *data_status_fault_;
    if (FramedTransaction* t = current()) t->data_status = status;
    queue_status(framed::kStatusId, status, 0, check_);
  }

  void queue_status(std::string_view id, uint32_t status, uint64_t size, uint32_t check) {
    // Zero-filled block: id at 0, status at 4, size at 8, check at 16. Any bytes after those up to
    // kStatusBlock stay zero.
    BYTE block[framed::kStatusBlock] = {};
    std::memcpy(block, id.data(), id.size());
    platform::store_le32(block + 4, status);
    platform::store_le64(block + 8, size);
    platform::store_le32(block + 16, check);
    queue_.insert(queue_.end(), block, block + sizeof block);
  }

  FramedTransaction* current() {
    // Searches newest first. The result is nullptr when clear_log emptied the log during the
    // transaction.
    for (auto it = s_->log.rbegin(); it != s_->log.rend(); ++it) {
      if (it->sequence == sequence_) return &*it;
    }
    return nullptr;
  }

  // A buffer smaller than the queue takes the front bytes, and the next read continues from there.
  void transfer(std::span<BYTE> buffer, size_t& received) {
    const size_t n = std::min(buffer.size(), queue_.size());
    std::copy_n(queue_.begin(), n, buffer.begin());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(n));
    received = n;
    // In data_out the queue empties after the status block, but the phase is not answering. The
    // turn is kept until the data-out bytes arrive and their status is read.
    if (queue_.empty() && phase_ == Phase::answering) {
      phase_ = Phase::idle;
      data_status_fault_.reset();
      end_turn();
    }
  }

  DWORD abandon(DWORD error) {
    drop();
    return error;
  }

  // Drops the transaction in progress (closing the open ends it too).
  void drop() {
    phase_ = Phase::idle;
    fill_ = 0;
    queue_.clear();
    out_.clear();
    stalls_ = read_fails_ = false;
    data_status_fault_.reset();
    end_turn();
  }

  void end_turn() {
    // Only the holder clears the turn, so a drop on an open that never held it leaves another
    // open's transaction alone.
    if (s_->turn != id_) return;
    s_->turn = 0;
    s_->wake.notify_all();
  }

  std::shared_ptr<State> s_;
  const uint64_t id_;
  const uint32_t pid_;
  const uint64_t generation_;
  Phase phase_ = Phase::idle;
  // block_ gathers the command block across writes, and fill_ counts the bytes already in it.
  std::array<BYTE, framed::kCommandBlock> block_{};
  size_t fill_ = 0;
  // queue_ holds bytes waiting for reads, and out_ collects data-out bytes up to expect_.
  std::deque<BYTE> queue_;
  std::vector<BYTE> out_;
  uint64_t expect_ = 0;
  uint64_t sequence_ = 0;
  uint32_t check_ = 0;
  uint16_t function_ = 0;
  uint16_t parameter_ = 0;
  // Set by a fault for the current transaction only; cleared when the transaction ends or is
  // dropped.
  std::optional<uint32_t> data_status_fault_;
  bool stalls_ = false;
  bool read_fails_ = false;
  bool cancelled_ = false;
};

// An empty serial keeps the default in FramedUnitOptions.
FramedUnitOptions unit_options(const UnitOptions& unit) {
  FramedUnitOptions options;
  if (!unit.serial.empty()) options.serial = unit.serial;
  options.state_dir = unit.state_dir;
  options.page = unit.page;
  options.page_png = unit.page_png;
  return options;
}

// The profile and the error string go unused, and this never returns null.
std::unique_ptr<DeviceModel> make_unit(const NamedProfile&, const UnitOptions& unit, std::string&) {
  return std::make_unique<FramedUnit>(unit_options(unit));
}

// The same options as make_unit, with only the product id and the model name changed.
std::unique_ptr<DeviceModel> make_v33(const NamedProfile&, const UnitOptions& unit, std::string&) {
  FramedUnitOptions options = unit_options(unit);
  options.product_id = kV33ProductId;
  options.model = "Corvane V33";
  return std::make_unique<FramedUnit>(std::move(options));
}

}  // namespace

std::span<const NamedProfile> framed_profiles() {
  // Function-local static, so the returned span stays valid for the whole run.
  static const NamedProfile profiles[] = {
      {"v30", "family 3 (Corvane V30), the framed multifunction protocol", &make_unit},
      {"v33", "family 3 (Corvane V33), a model without a product name of its own", &make_v33},
  };
  return profiles;
}

FramedUnit::FramedUnit(FramedUnitOptions options) : state_(std::make_shared<State>(std::move(options))) {}

FramedUnit::~FramedUnit() { unplug(); }  // ends every wait of opens that outlive the unit

const FramedUnitOptions& FramedUnit::options() const { return state_->options; }

std::string FramedUnit::interface_path() const {
  std::string serial = state_->options.serial;
  // The serial is lowercased before the path is built. A failed build gives an empty string.
  std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::tolower(c); });
  return platform::build_usb_interface_path(state_->options.vendor_id, state_->options.product_id, serial)
      .value_or(std::string());
}

platform::UsbDeviceDescriptor FramedUnit::descriptor() const {
  return {state_->options.vendor_id, state_->options.product_id, mk900::kBcdDevice, mk900::kLanguageId};
}

bool FramedUnit::plugged() const {
  std::lock_guard lock(state_->mutex);
  return state_->plugged;
}

std::unique_ptr<DeviceHandle> FramedUnit::open(uint32_t client_pid) {
  std::lock_guard lock(state_->mutex);
  // Returns null while unplugged. Each open gets the next handle id and the current generation.
  if (!state_->plugged) return nullptr;
  return std::make_unique<FramedHandle>(state_, state_->next_handle++, client_pid, state_->generation);
}

std::string FramedUnit::control(std::string_view command_line) {
  return run_framed_control(*this, *state_, command_line);
}

bool FramedUnit::refuses_connections() const { return state_->refuse_connections; }

void FramedUnit::unplug() {
  std::lock_guard lock(state_->mutex);
  state_->unplug_locked();
}

void FramedUnit::plug() {
  std::lock_guard lock(state_->mutex);
  state_->plugged = true;
}

void FramedUnit::add_fault(const FramedFault& fault) {
  std::lock_guard lock(state_->mutex);
  // Faults are appended after those already queued.
  state_->faults.push_back({fault, 0});
}

void FramedUnit::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

std::vector<FramedTransaction> FramedUnit::command_log() const {
  std::lock_guard lock(state_->mutex);
  return {state_->log.begin(), state_->log.end()};
}

void FramedUnit::clear_log() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

// tags::make runs before the lock is taken. A record it rejects leaves device_info unchanged and
// returns false.
bool FramedUnit::set_device_info(uint32_t tag, uint32_t type, std::span<const uint64_t> values) {
  std::optional<tags::Record> record = tags::make(tag, type, values);
  if (!record) return false;
  std::lock_guard lock(state_->mutex);
  tags::put(state_->device_info, std::move(*record));
  return true;
}

bool FramedUnit::set_device_info_text(uint32_t tag, std::string_view text) {
  std::lock_guard lock(state_->mutex);
  tags::put(state_->device_info, tags::text(tag, text));
  return true;
}

void FramedUnit::remove_device_info(uint32_t tag) {
  std::lock_guard lock(state_->mutex);
  tags::remove(state_->device_info, tag);
}

void FramedUnit::clear_device_info() {
  std::lock_guard lock(state_->mutex);
  state_->device_info.clear();
}

void FramedUnit::announce_device_info_length(std::optional<uint64_t> length) {
  std::lock_guard lock(state_->mutex);
  state_->announced_info_length = length;
}

std::vector<BYTE> FramedUnit::device_info() const {
  std::lock_guard lock(state_->mutex);
  return tags::layout(state_->device_info);
}

void FramedUnit::set_capability(std::vector<BYTE> bytes) {
  std::lock_guard lock(state_->mutex);
  state_->capability = std::move(bytes);
}

// Each change of the NVRAM is saved at once through save_nvram, under the lock.
bool FramedUnit::set_nvram(uint32_t tag, uint32_t type, std::span<const uint64_t> values) {
  std::optional<tags::Record> record = tags::make(tag, type, values);
  if (!record) return false;
  std::lock_guard lock(state_->mutex);
  tags::put(state_->nvram, std::move(*record));
  state_->save_nvram();
  return true;
}

bool FramedUnit::set_nvram_text(uint32_t tag, std::string_view text) {
  std::lock_guard lock(state_->mutex);
  tags::put(state_->nvram, tags::text(tag, text));
  state_->save_nvram();
  return true;
}

void FramedUnit::remove_nvram(uint32_t tag) {
  std::lock_guard lock(state_->mutex);
  tags::remove(state_->nvram, tag);
  state_->save_nvram();
}

void FramedUnit::announce_nvram_length(std::optional<uint64_t> length) {
  std::lock_guard lock(state_->mutex);
  state_->announced_nvram_length = length;
}

std::vector<BYTE> FramedUnit::nvram() const {
  std::lock_guard lock(state_->mutex);
  return tags::layout(state_->nvram);
}

FramedLamp FramedUnit::lamp() const {
  std::lock_guard lock(state_->mutex);
  return state_->lamp_now();
}

void FramedUnit::set_lamp(FramedLamp lamp) {
  std::lock_guard lock(state_->mutex);
  state_->lamp = lamp;
  // The warm-up restarts from now with the current warm_up. A later set_warm_up leaves a running
  // warm-up as it is.
  state_->warm_until = Clock::now() + state_->warm_up;
}

void FramedUnit::set_warm_up(std::chrono::milliseconds warm_up) {
  std::lock_guard lock(state_->mutex);
  state_->warm_up = warm_up;
}

void FramedUnit::set_paper(bool loaded) {
  std::lock_guard lock(state_->mutex);
  if (loaded) {
    state_->tray.load();
  } else {
    state_->tray.empty();
  }
}

void FramedUnit::load_sheets(uint32_t count, uint32_t length) {
  std::lock_guard lock(state_->mutex);
  state_->tray.fill(count, length);
}

bool FramedUnit::set_page(PageKind kind, const std::filesystem::path& png) {
  std::string error;
  // The page is built outside the lock at 300 and white. A failure keeps the previous page.
  std::shared_ptr<const PageSource> source = make_page(kind, png, 300, {255, 255, 255}, error);
  if (!source) return false;
  std::lock_guard lock(state_->mutex);
  state_->page_source = std::move(source);  // a page being read keeps its own
  return true;
}

std::vector<BYTE> FramedUnit::window() const {
  std::lock_guard lock(state_->mutex);
  return state_->window;
}

std::vector<BYTE> FramedUnit::gamma(uint16_t channel) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->gamma.find(channel);
  // An unknown channel gives an empty vector.
  return it != state_->gamma.end() ? it->second : std::vector<BYTE>();
}

}  // namespace devsim
