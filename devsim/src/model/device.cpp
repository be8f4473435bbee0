/*
 * Simulates a scanner unit that answers SCSI-style command blocks and keeps every piece of its
 * state behind one mutex. Each open handle gets a HandleLink stamped with the current plug
 * generation, and acquire_turn lets only one handle's command run at a time. For each command,
 * arrive updates the power-save lamp and picks any injected fault, which execute then applies.
 * execute sizes the answer, runs the command and appends a record to the bounded command log. SCAN
 * builds a page as a shared ImageStream, and image READs hand out slices of it with end-of-page
 * sense data. Button presses queue events for wait_event. Unplugging bumps the generation, which
 * makes every existing link report dead.
 */
#include "device.h"

#include <algorithm>
#include <cstring>

#include "family4_commands.h"
#include "mk900/device_ids.h"
#include "platform/device/usb_interface_path.h"
#include "shading_check.h"
#include "wire.h"

namespace devsim {
namespace {

// SCSI status bytes: 0x00 is good and 0x02 means a sense is waiting.
constexpr BYTE kGood = 0x00;
constexpr BYTE kCheckCondition = 0x02;
constexpr BYTE kRecoveredError = 0x01;  // sense key
// The log keeps at most this many records and drops the oldest one first.
constexpr size_t kLogCapacity = 20000;
// The largest chunk that one READ 0x6B may ask for.
constexpr uint32_t kFlashChunkMax = 32768;
// How long an open waits for another open's command to finish. Commands take
// milliseconds; only an open that leaves its command unfinished (never reads
// the status, never closes) makes another wait this long.
constexpr std::chrono::seconds kTurnWatchdog{30};

// Opcodes.
constexpr BYTE kTestUnitReady = 0x00;
constexpr BYTE kRequestSense = 0x03;
constexpr BYTE kMediaCheck = 0x08;
constexpr BYTE kInquiry = 0x12;
constexpr BYTE kReserve = 0x16;
constexpr BYTE kRelease = 0x17;
constexpr BYTE kReleaseCancelFeed = 1;  // RELEASE UNIT's control byte (CDB byte 5)
constexpr BYTE kScan = 0x1B;
constexpr BYTE kSetWindow = 0x24;
constexpr BYTE kRead = 0x28;
constexpr BYTE kSend = 0x2A;

// Additional sense codes the device answers with (key 0 for parameter and
// sequence errors, as the host maps them to "wrong parameter").
constexpr BYTE kInvalidOpcode = 0x20;
constexpr BYTE kInvalidField = 0x24;
constexpr BYTE kInvalidParameter = 0x26;
constexpr BYTE kSequenceError = 0x2C;

// Byte offset in the NVM block of a big-endian 32-bit count of flatbed scans, which scan
// increments.
constexpr size_t kNvmFlatbedCount = 12;
// Byte offset of a big-endian 16-bit power-save time in minutes. Zero turns power saving off.
constexpr size_t kNvmPowerSaving = 70;

// Sheet-feeder blocks.
constexpr size_t kAccessoryBlock = 8;   // READ 0x64: byte 0 bit 0 feeder attached, byte 1 bit 0 adapter ready
constexpr size_t kMultifeedMax = 4096;  // learned multifeed data the device keeps (0x8D)
constexpr size_t kMultifeedReset = 8;   // SEND 0xA5: 8 zero bytes

// Data types of the other device families' units.
constexpr BYTE kNvmAddress = 0xD0;    // SEND: the NVM address of the next NVM write (2 bytes)
constexpr BYTE kTuningSecond = 0x95;  // SEND: scan-length tunings, qualifier = direction (4 bytes)
constexpr BYTE kTuningFirst = 0x96;
constexpr BYTE kConvolution = 0xC3;  // SEND: 2-D convolution filter (12 bytes)
constexpr BYTE kRawChannelFormat = 0x99;
constexpr BYTE kRawChannelData = 0x9A;
constexpr size_t kTuningSize = 4;

}  // namespace

// SET WINDOW and SEND carry a 24-bit big-endian data-out length in CDB bytes 6..8. CDB bytes 00 01
// 00 there mean 256 bytes. Other opcodes send nothing.
uint32_t data_out_length(const Cdb& cdb) { return cdb[0] == kSetWindow || cdb[0] == kSend ? wire::be24(&cdb[6]) : 0; }

// READ uses the 24-bit length at bytes 6..8. INQUIRY, REQUEST SENSE and the media check use the
// one-byte allocation length at byte 4.
uint32_t data_in_length(const Cdb& cdb) {
  switch (cdb[0]) {
    case kRead: return wire::be24(&cdb[6]);
    case kInquiry:
    case kRequestSense:
    case kMediaCheck: return cdb[4];
    default: return 0;
  }
}

// The NVM store is opened with the profile's initial contents for this serial. The tray starts
// loaded only on a unit with a feeder.
Device::Device(Mk900Options options)
    : options_(std::move(options)),
      profile_(options_.profile),
      nvm_(options_.state_dir, options_.serial, profile_.initial_nvm(options_.serial)),
      warm_up_(options_.warm_up),
      latency_(options_.latency),
      raw_format_(profile_.raw_data_format),
      firmware_status_(profile_.firmware_status) {
  if (options_.paper_loaded && profile_.has_feeder()) tray_.load();
  if (profile_.family4_commands) family4_flash_init();
  std::string error;
  // A PNG that fails to load leaves source_ empty, and the switch below falls back to a built-in
  // page. The load error is not reported.
  if (!options_.page_png.empty()) source_ = load_png_page(options_.page_png, options_.page_png_dpi, error);
  if (!source_) {
    switch (options_.page) {
      case PageKind::pattern: source_ = make_pattern_page(); break;
      case PageKind::solid: source_ = make_solid_page(options_.solid_rgb); break;
      default: source_ = make_chart_page(); break;
    }
  }
  // Called without the mutex: nothing else can reach the object while it is being constructed.
  power_on_locked();
}

// Gives an empty string when no path can be built from the vendor, product and serial.
std::string Device::interface_path() const {
  return platform::build_usb_interface_path(options_.vendor_id, options_.product_id, options_.serial)
      .value_or(std::string());
}

// Resets the state that does not survive a power cycle. NVM, faults, the log, the tray, the raw
// format and the firmware status are kept. Callers hold the mutex or are in the constructor.
void Device::power_on_locked() {
  last_command_ = now();
  lamp_ = LampState::ready;
  led_ = 1;
  state_ = State::no_window;
  window_.reset();
  page_ = {};
  pending_sense_.reset();
  events_.clear();
  flash_cursor_ = {};
  nvm_address_.reset();
}

// ---- handles ----

std::shared_ptr<HandleLink> Device::attach(uint32_t client_pid) {
  std::lock_guard lock(mutex_);
  // An unplugged device hands out no handle, and the caller receives nullptr.
  if (!plugged_) return nullptr;
  auto link = std::make_shared<HandleLink>();
  link->id = next_handle_++;
  link->client_pid = client_pid;
  // The generation stamp is what unplug invalidates. alive and acquire_turn compare against it.
  link->generation = generation_;
  // Handles that have closed leave expired entries, and those are pruned on each attach so links_
  // stays small.
  std::erase_if(links_, [](const auto& w) { return w.expired(); });
  links_.push_back(link);
  return link;
}

// Closing a handle gives up its command turn and cancels a button wait the handle has pending. The
// notify wakes wait_event so it sees the cancellation.
void Device::detach(const std::shared_ptr<HandleLink>& link) {
  std::lock_guard lock(mutex_);
  std::erase_if(links_, [&](const auto& w) { return w.expired() || w.lock() == link; });
  release_turn_locked(link->id);  // closing the handle ends its command
  if (link->waiting_event) link->event_cancelled = true;
  events_cv_.notify_all();
}

bool Device::alive(const HandleLink& link) const {
  std::lock_guard lock(mutex_);
  return plugged_ && link.generation == generation_;
}

// ---- commands ----

DWORD Device::acquire_turn(const HandleLink& link) {
  // Blocks until no handle holds the turn, this handle already holds it, or the device goes away.
  // The wait is at most kTurnWatchdog. Being unplugged is checked first, so it wins even when the
  // turn is free.
  std::unique_lock lock(mutex_);
  auto dead = [&] { return !plugged_ || link.generation != generation_; };
  // turn_waiters_ is only shown by status_text as the number of waiting opens.
  ++turn_waiters_;
  // wait_for returns false only when the time ran out and the condition still fails, which becomes
  // ERROR_SEM_TIMEOUT below.
  const bool free = turn_cv_.wait_for(lock, kTurnWatchdog, [&] { return dead() || turn_ == 0 || turn_ == link.id; });
  --turn_waiters_;
  if (dead()) return ERROR_DEVICE_NOT_CONNECTED;
  if (!free) return ERROR_SEM_TIMEOUT;
  turn_ = link.id;
  return ERROR_SUCCESS;
}

void Device::release_turn(const HandleLink& link) {
  std::lock_guard lock(mutex_);
  release_turn_locked(link.id);
}

void Device::release_turn_locked(uint64_t id) {
  // Only the holder can release the turn. Any other id is ignored, so a non-holder's detach leaves
  // the running command alone.
  if (turn_ != id) return;
  turn_ = 0;
  turn_cv_.notify_all();
}

std::optional<Fault> Device::arrive(const Cdb& cdb) {
  std::lock_guard lock(mutex_);
  const auto t = now();
  // If the device has been idle for at least the stored number of minutes, the lamp goes off
  // before the command runs. With 15 stored, a command after 15 idle minutes finds the lamp off.
  const unsigned minutes = wire::be16(&nvm_.block()[kNvmPowerSaving]);
  if (minutes > 0 && t - last_command_ >= std::chrono::minutes(minutes)) lamp_ = LampState::off;
  last_command_ = t;

  const bool is_data_command = cdb[0] == kRead || cdb[0] == kSend;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const Fault& f = it->fault;
    // A fault with an opcode matches only that opcode. A fault without one matches any command
    // except REQUEST SENSE, so the host can still read back the injected sense.
    if (f.opcode ? *f.opcode != cdb[0] : cdb[0] == kRequestSense) continue;
    // A data-type fault matches only READ or SEND with that type in CDB byte 2.
    if (f.data_type && (!is_data_command || *f.data_type != cdb[2])) continue;
    // Every matching command counts, and the fault fires from its nth match on. With nth 3, two
    // matching commands pass before it fires.
    ++it->matches;
    if (it->matches < f.nth) continue;
    Fault fired = f;
    // A one-shot fault is erased, and the function returns at once, so the invalid iterator is
    // never used. Faults later in the list do not count this command.
    if (!f.every) faults_.erase(it);
    return fired;
  }
  return std::nullopt;
}

// Logs a command together with the fault it met, for a command that never reached execute.
void Device::log_pipe_failure(const HandleLink& link, const Cdb& cdb, std::span<const BYTE> data_out,
                              const Fault& fault) {
  std::lock_guard lock(mutex_);
  Mk900CommandRecord& r = append_record(link, cdb, data_out);
  r.fault = describe_fault(fault);
}

// The caller holds the mutex. Sequence numbers only grow, which note_data_read relies on.
Mk900CommandRecord& Device::append_record(const HandleLink& link, const Cdb& cdb, std::span<const BYTE> data_out) {
  if (log_.size() == kLogCapacity) log_.pop_front();
  Mk900CommandRecord& r = log_.emplace_back();
  r.sequence = next_sequence_++;
  r.handle = link.id;
  r.client_pid = link.client_pid;
  r.cdb = cdb;
  r.data_out.assign(data_out.begin(), data_out.end());
  return r;
}

void Device::execute(const HandleLink& link, const Cdb& cdb, std::span<const BYTE> data_out,
                     const std::optional<Fault>& fault, Answer& answer, std::optional<uint32_t> transfer_length) {
  std::lock_guard lock(mutex_);
  answer.reset();
  // Family-4 units use their own table of data-in lengths.
  const uint32_t asked = profile_.family4_commands ? family4::data_in_length(cdb) : data_in_length(cdb);
  // With a transfer length given, a command without data out answers that many bytes instead of
  // its CDB length. A READ asking 65536 with transfer length 4096 gets 4096. A command that sends
  // data answers 0.
  answer.length = !transfer_length ? asked : data_out.empty() ? *transfer_length : 0;
  note_.clear();
  // Any command other than REQUEST SENSE discards an older sense, so a sense can only be read
  // right after the command that raised it.
  if (cdb[0] != kRequestSense) pending_sense_.reset();
  run(cdb, data_out, fault, answer);
  if (fault) {
    answer.transfer_fails = fault->action == FaultAction::transfer;
    answer.stalls = fault->action == FaultAction::stall;
    // A held answer stays held while fault_clearings_ is unchanged. clear_faults increments it,
    // and holds then reports false.
    if (fault->action == FaultAction::hold) answer.held_at_clearing = fault_clearings_;
  }

  Mk900CommandRecord& r = append_record(link, cdb, data_out);
  answer.sequence = r.sequence;
  r.data_in_length = answer.length;
  r.transfer_length = transfer_length;
  r.status = answer.status;
  // The sense is logged only when the command ended with CHECK CONDITION.
  if (answer.status == kCheckCondition && pending_sense_) r.sense = *pending_sense_;
  if (fault) r.fault = describe_fault(*fault);
  if (!note_.empty()) r.note = note_;
}

// Adds the size of one data-in read to the record with this sequence. It searches from the newest
// record and stops once it has passed older sequences, so a record already trimmed from the log is
// skipped.
void Device::note_data_read(uint64_t sequence, uint32_t size) {
  std::lock_guard lock(mutex_);
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->sequence == sequence) return it->data_in_reads.push_back(size);
    if (it->sequence < sequence) return;
  }
}

// Hands out the pending sense once, or no_sense() when there is none.
SenseData Device::take_sense() {
  std::lock_guard lock(mutex_);
  const SenseData sense = pending_sense_.value_or(no_sense());
  pending_sense_.reset();
  return sense;
}

// Sets CHECK CONDITION and keeps the sense for REQUEST SENSE and take_sense.
void Device::check_sense(Answer& answer, const SenseData& sense) {
  answer.status = kCheckCondition;
  pending_sense_ = sense;
}

void Device::run(const Cdb& cdb, std::span<const BYTE> out, const std::optional<Fault>& fault, Answer& answer) {
  if (fault && fault->action == FaultAction::sense) {
    SenseData s = make_sense(fault->key, fault->asc, fault->ascq);
    s[0] = fault->response_code;
    // Byte 2 combines the fault's flag bits (high nibble) with the sense key (low nibble). Flags
    // 0x20 with key 3 give 0x23.
    s[2] = static_cast<BYTE>((fault->flags & 0xF0) | (fault->key & 0x0F));
    if (fault->key == kRecoveredError || fault->with_data) {
      // The command ran to its end and delivered its data; the sense only
      // tells that the device had to recover to get there, or (a fault with
      // data) what it met on the way, with the valid count of an end of page
      // the command reached.
      run(cdb, out, std::nullopt, answer);
      // The fault's sense is added only when the command succeeded on its own. If the command's
      // own error is not an end of page, that error stands.
      if (answer.status == kGood) {
        check_sense(answer, s);
      } else if (fault->with_data && pending_sense_ && (*pending_sense_)[0] == 0xF0) {
        // An end-of-page sense from the command (response 0xF0) gives its bytes 3..6 to the
        // fault's sense, so the valid count survives.
        s[0] = 0xF0;
        std::copy_n(pending_sense_->begin() + 3, 4, s.begin() + 3);
        check_sense(answer, s);
      }
      return;
    }
    check_sense(answer, s);
    // A plain sense fault on an image READ while scanning ends the page, and the host has to SCAN
    // again.
    if (cdb[0] == kRead && cdb[2] == 0x00 && state_ == State::scanning) end_page_locked();
    return;
  }
  switch (cdb[0]) {
    case kTestUnitReady: return;
    case kRequestSense: {
      const SenseData s = pending_sense_.value_or(no_sense());
      pending_sense_.reset();
      // The sense is cut to the allocation length and then cleared.
      answer.fixed.assign(s.begin(), s.begin() + std::min<size_t>(s.size(), answer.length));
      return;
    }
    case kInquiry: {
      // Any nonzero CDB byte 1 is refused as an invalid field.
      if (cdb[1] != 0) return fail(answer, 0, kInvalidField, 0);  // no vital product data pages
      const auto& q = profile_.inquiry;
      answer.fixed.assign(q.begin(), q.begin() + std::min<size_t>(q.size(), answer.length));
      return;
    }
    case kMediaCheck: return media_check(answer);
    case kReserve:  // any control byte; without a window there is nothing to reserve yet
      // RESERVE changes the state only when it is ready. In any other state it succeeds with no
      // effect.
      if (state_ == State::ready) state_ = State::reserved;
      return;
    case kRelease:  // any control byte, in any state; ends (cancels) the page
      page_ = {};
      // Control byte 1 cancels the feed: a sheet the unit holds turned over
      // for its rear pass leaves it.
      if (cdb[5] == kReleaseCancelFeed) rear_pass_.reset();
      // The state falls back to ready when a window exists, else to no_window.
      state_ = window_ ? State::ready : State::no_window;
      return;
    case kScan:
      if (profile_.family4_commands && !family4::scan_block_ok(cdb)) return fail(answer, 0, kInvalidField, 0);
      return scan(fault, answer);
    case kSetWindow: return set_window(out, answer);
    case kRead: return read(cdb, fault, answer);
    case kSend: return send(cdb, out, answer);
    default: return fail(answer, 0, kInvalidOpcode, 0);
  }
}

// A new window is refused mid-page. Setting one resets the background data and makes no_window
// ready, while a reserved unit stays reserved.
void Device::set_window(std::span<const BYTE> out, Answer& answer) {
  if (state_ == State::scanning) return fail(answer, 0, kSequenceError, 0);
  auto window = profile_.family4_commands ? parse_family4_window(out, profile_) : parse_scan_window(out, profile_);
  if (!window) return fail(answer, 0, kInvalidParameter, 0);
  window_ = *window;
  background_ = {};
  if (state_ == State::no_window) state_ = State::ready;
}

void Device::scan(const std::optional<Fault>& fault, Answer& answer) {
  // SCAN needs a window and no page in progress; a missing RESERVE is tolerated.
  if (!window_ || state_ == State::scanning) return fail(answer, 0, kSequenceError, 0);
  if (state_ != State::reserved) note_ = "scan without reserve";
  lamp_ = LampState::ready;  // the carriage lamp is lit for the page whatever its state
  const ScanWindow& w = *window_;
  const bool feeder = !w.flatbed();
  // A two-sided window carries both sides' lines, except on a three-pass
  // unit, whose duplex SCANs give a sheet's front and then its rear.
  const bool passes = feeder && w.duplex() && profile_.three_pass_duplex();
  const bool two_sided = feeder && w.duplex() && !passes;
  // On a two-sided window each side gets half the lines. line_count 2000 gives 1000 lines per
  // side.
  const uint32_t window_lines = two_sided ? w.line_count / 2 : w.line_count;
  const bool rear_pass = passes && rear_pass_.has_value();
  // The sheet comes from one of three places: the remembered front of a three-pass sheet, the next
  // tray sheet on a feeder window, or a default Sheet on the flatbed.
  std::optional<Sheet> sheet = rear_pass ? rear_pass_ : feeder ? tray_.take() : Sheet{};
  rear_pass_.reset();
  // An empty tray answers sense 80/03 and leaves no page.
  if (!sheet) return fail(answer, 0, 0x80, 0x03);  // no paper
  // A three-pass front keeps its sheet so that the next SCAN reads its rear.
  if (passes && !rear_pass) rear_pass_ = sheet;
  page_ = {};
  page_.stream =
      std::make_shared<ImageStream>(w, source_, profile_.line_planes(), two_sided, profile_.interlace_lines());
  page_.total = w.page_bytes();
  page_.continuous = feeder && w.continuous();
  const ImageStream::Face face = rear_pass ? ImageStream::Face::rear_turned : ImageStream::Face::front;
  const uint64_t sheet_lines = page_.stream->add_sheet(*sheet, side_lines(*sheet, window_lines), face);
  page_.sheet_end = sheet_lines * w.bytes_per_line;
  // sheet_end is the sheet's byte length, while total is the window's. The valid end is the
  // smaller of the two, so a short sheet ends early.
  page_.valid_end = std::min(page_.total, page_.sheet_end);
  // A short-page fault cuts the valid bytes to fault lines of bytes_per_line each. 10 lines of
  // 5100 bytes give 51000.
  if (fault && fault->action == FaultAction::short_page) {
    page_.valid_end = std::min<uint64_t>(page_.total, uint64_t{fault->lines} * window_->bytes_per_line);
  }
  state_ = State::scanning;
  // Each flatbed SCAN adds one to the NVM counter. write_nvm_locked ignores the ignore-writes
  // switch, which only affects SEND writes.
  if (window_->flatbed()) {
    auto block = nvm_.block();
    wire::put_be32(&block[kNvmFlatbedCount], wire::be32(&block[kNvmFlatbedCount]) + 1);
    write_nvm_locked(block);
  }
}

// The state returns to ready, not reserved, so the next SCAN without a new RESERVE is noted in the
// log.
void Device::end_page_locked() {
  page_ = {};
  state_ = State::ready;
}

// Uses the window's y resolution, so a window must be set.
uint32_t Device::side_lines(const Sheet& sheet, uint32_t window_lines) const {
  return sheet_side_lines(sheet, window_lines, window_->y_res);
}

// A sheet still being read on a continuous page, or a rear pass waiting, counts as paper even when
// the tray is empty.
bool Device::paper_in_feeder() const {
  if (!profile_.has_feeder() || !feeder_attached_) return false;
  const bool sheet_pending = state_ == State::scanning && page_.continuous && page_.next < page_.sheet_end;
  return tray_.has_paper() || sheet_pending || rear_pass_.has_value();
}

void Device::read_continuous(Answer& answer) {
  // Sheet after sheet without a new SCAN: the READ that carries a sheet's
  // last line ends with 80/04 and the sheet's bytes in it; the next READ
  // goes on with the next sheet. With the profile's "next page start" the
  // rest of that READ already holds the next sheet's first bytes (never its
  // last line, whose READ ends that sheet), else zeros.
  if (page_.sheet_end == 0) return fail(answer, 0, 0x80, 0x03);  // no sheet left to read
  const uint64_t length = answer.length;
  const uint32_t b = page_.stream->bytes_per_line();
  answer.image = page_.stream;
  answer.image_offset = page_.next;
  // The comparison is strict, so a READ that ends exactly at the sheet's end still gets 80/04.
  // With sheet_end 10000, next 8000 and length 2000, the sheet ends with a valid count of 2000.
  if (page_.next + length < page_.sheet_end) {
    answer.valid = static_cast<uint32_t>(length);
    page_.next += length;
    return;
  }
  const auto valid = static_cast<uint32_t>(page_.sheet_end - page_.next);
  check_sense(answer, make_sense(0, 0x80, 0x04, valid));
  const uint64_t ended = page_.sheet_end;
  page_.next = ended;
  // From here on, 0 marks that no sheet is loaded until a new sheet is added below.
  page_.sheet_end = 0;
  answer.valid = valid;
  const bool two_sided = page_.stream->sides() == 2;
  const uint32_t window_lines = two_sided ? window_->line_count / 2 : window_->line_count;
  // A three-pass unit follows a sheet's front with its rear, turned over.
  const bool rear_pass = rear_pass_.has_value();
  std::optional<Sheet> sheet = rear_pass ? rear_pass_ : tray_.take();
  rear_pass_.reset();
  // In continuous mode a three-pass duplex unit also keeps each front sheet for the rear pass that
  // follows.
  if (sheet && !rear_pass && !two_sided && window_->duplex() && profile_.three_pass_duplex()) rear_pass_ = sheet;
  if (sheet) {
    const ImageStream::Face face = rear_pass ? ImageStream::Face::rear_turned : ImageStream::Face::front;
    // add_sheet returns the stream's total line count, so sheet_end stays a byte offset into the
    // whole stream.
    page_.sheet_end = page_.stream->add_sheet(*sheet, side_lines(*sheet, window_lines), face) * b;
    if (profile_.cont_next_page_start) {
      // room excludes the new sheet's last line. Previous end 10000 with the stream reaching 15
      // lines of 1000 gives room 4000. A 4096-byte READ with 2000 valid then carries 2096 more
      // bytes.
      const uint64_t room = page_.sheet_end - ended - b;
      const auto carried = static_cast<uint32_t>(std::min<uint64_t>(length - valid, room));
      answer.valid += carried;
      page_.next += carried;
    }
  }
}

void Device::read_image(const std::optional<Fault>& fault, Answer& answer) {
  if (state_ != State::scanning) return fail(answer, 0, kSequenceError, 0);
  const uint64_t length = answer.length;
  // The zero-count end-of-page fault normally ends the page. Its side form, on a non-continuous,
  // two-sided, non-interlaced page still on the front, jumps to the rear half and keeps the page
  // open.
  if (fault && fault->action == FaultAction::eop_zero_count) {
    check_sense(answer, make_sense(0, 0x80, 0x04, 0));
    // A sheet's rear that follows its front starts half way to the sheet's end.
    const uint64_t rear = page_.sheet_end / 2;
    const bool front_only = fault->side && !page_.continuous && page_.stream->sides() == 2 &&
                            profile_.interlace_lines() == 0 && page_.next < rear;
    if (!front_only) return end_page_locked();
    page_.next = rear;
    return;
  }
  if (page_.continuous) return read_continuous(answer);
  answer.image = page_.stream;
  answer.image_offset = page_.next;
  const uint64_t end = page_.next + length;
  // valid_end 5000 with next 4000 and a 2048-byte READ gives 1000 valid bytes and 80/04 with count
  // 1000.
  if (page_.valid_end < page_.total && end >= page_.valid_end) {
    // A short page stops within (or at the end of) this READ: the valid
    // bytes, zeros after them and the end-of-page sense with the valid count.
    answer.valid = static_cast<uint32_t>(page_.valid_end - page_.next);
    check_sense(answer, make_sense(0, 0x80, 0x04, answer.valid));
    return end_page_locked();
  }
  if (end > page_.total) {
    // A whole page ends by count; asking past it is a host over-read, not an
    // end of page: the bytes that are left, zeros, and a sequence error.
    answer.valid = static_cast<uint32_t>(page_.total - page_.next);
    fail(answer, 0, kSequenceError, 0);
    return end_page_locked();
  }
  answer.valid = static_cast<uint32_t>(length);
  page_.next += length;
  // A READ that lands exactly on the page's end finishes the page with good status.
  if (page_.next == page_.total) end_page_locked();
}

// Fills the whole answer with samples of bpc bytes. Column k repeats every ppl samples and its
// value is base + column % period. Base 0xE0, period 8 and column 10 give 0xE2, and two bytes per
// channel give E2 00.
void Device::fill_calibration(Answer& answer, BYTE base, BYTE period) {
  const unsigned ppl = std::max(1u, profile_.calibration_pixels());
  const unsigned bpc = std::max(1u, profile_.calibration_bytes_per_channel());
  answer.fixed.resize(answer.length);
  BYTE* p = answer.fixed.data();
  for (uint32_t k = 0; k + bpc <= answer.length; k += bpc) {
    const unsigned column = (k / bpc) % ppl;
    const BYTE sample = static_cast<BYTE>(base + column % period);
    if (bpc == 2) {
      wire::put_be16(p + k, static_cast<uint16_t>(sample << 8));
    } else {
      p[k] = sample;
    }
  }
}

void Device::read(const Cdb& cdb, const std::optional<Fault>& fault, Answer& answer) {
  // Fixed blocks are cut to the allocation length and never padded.
  auto block = [&](const auto& bytes) {
    answer.fixed.assign(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), answer.length));
  };
  // Family-4 units try their own data types first and come here only for the ones left.
  if (profile_.family4_commands && family4_read(cdb, answer)) return;
  switch (cdb[2]) {
    case 0x00: return read_image(fault, answer);
    case 0x60: return block(profile_.calibration_format);
    case 0x71:
      if (profile_.raw_statistics) return fill_raw_statistics(answer.fixed, answer.length);
      return fill_calibration(answer, profile_.white_base, profile_.white_period);
    case 0x61:
    case 0x62: return fill_calibration(answer, profile_.white_base, profile_.white_period);
    case 0x66: return fill_calibration(answer, profile_.dark_base, profile_.dark_period);
    case 0x64: return read_accessories(answer);
    case 0x69: return block(nvm_.block());
    // Reading the flash information resets every chunk cursor.
    case 0x6A: flash_cursor_ = {}; return block(profile_.flash_info);
    case 0x6B: {
      const unsigned type = cdb[3];
      // A type beyond the cursor array, or a chunk over 32768 bytes, is an invalid field.
      if (type >= flash_cursor_.size() || answer.length > kFlashChunkMax) return fail(answer, 0, kInvalidField, 0);
      const uint32_t size = profile_.flash_size(type);
      answer.fixed.assign(answer.length, 0);
      // Bytes past the area's size stay zero. Byte i reads cursor + i + type, so type 2 from
      // cursor 0 gives 02 03 04 and so on. The cursor advances by the full length, even past the
      // end.
      for (uint32_t i = 0; i < answer.length && flash_cursor_[type] + i < size; ++i) {
        answer.fixed[i] = static_cast<BYTE>(flash_cursor_[type] + i + type);
      }
      flash_cursor_[type] += answer.length;
      return;
    }
    case 0x70: return block(raw_format_);
    case 0x90: return block(firmware_status_);
    case kRawChannelFormat:
      if (!profile_.raw_channel) return fail(answer, 0, kInvalidField, 0);
      return block(profile_.raw_channel_format);
    case kRawChannelData:
      if (!profile_.raw_channel) return fail(answer, 0, kInvalidField, 0);
      answer.fixed.resize(answer.length);
      // Raw channel bytes follow i*7+3 with 8-bit wrap.
      for (uint32_t i = 0; i < answer.length; ++i) answer.fixed[i] = static_cast<BYTE>(i * 7 + 3);
      return;
    case 0xA0: {
      // A lamp still warming reads as ready once its warm-up time has passed.
      const std::array<BYTE, 1> status{static_cast<BYTE>(lamp_locked())};
      return block(status);
    }
    case 0xA1: {
      std::array<BYTE, 16> led{};
      // Byte 6 of the 16-byte block holds the LED number.
      led[6] = led_;
      return block(led);
    }
    case 0x8D:
      if (!profile_.multifeed_data()) return fail(answer, 0, kInvalidField, 0);
      return block(multifeed_);
    case 0x9C:
      if (!profile_.ultrasonic_raw_data()) return fail(answer, 0, kInvalidField, 0);
      return fill_ultrasonic(answer);
    case 0x9B:
      if (!profile_.background()) return fail(answer, 0, kInvalidField, 0);
      return fill_background(answer.fixed, answer.length, window_ ? window_->bytes_per_line : 0, background_);
    default: return fail(answer, 0, kInvalidField, 0);  // JPEG tables and what the profile lacks
  }
}

// An empty answer stays empty. Otherwise the answer is one byte of 1 when paper_in_feeder is true,
// and no bytes otherwise.
void Device::media_check(Answer& answer) const {
  // Byte 0 = 1 with paper in an attached feeder's tray; further bytes 0.
  if (answer.length > 0 && paper_in_feeder()) answer.fixed.assign(1, 1);
}

void Device::read_accessories(Answer& answer) const {
  std::array<BYTE, kAccessoryBlock> status{};
  // Only the attached bit is set here, and byte 1 stays 0.
  status[0] = profile_.has_feeder() && feeder_attached_ ? 0x01 : 0x00;
  answer.fixed.assign(status.begin(), status.begin() + std::min<size_t>(status.size(), answer.length));
}

void Device::fill_ultrasonic(Answer& answer) const {
  // Raw echo samples, one byte per sensor in turn: sample k of sensor s is
  // (0x80 + 16 s + k) mod 256, so the host's copy can be checked byte for byte.
  const unsigned sensors = std::max(1u, profile_.ultrasonic_sensors());
  answer.fixed.resize(answer.length);
  for (uint32_t p = 0; p < answer.length; ++p) {
    // With 2 sensors, byte 5 belongs to sensor 1, sample 2: 0x80 + 16 + 2 = 0x92.
    answer.fixed[p] = static_cast<BYTE>(0x80 + 16 * (p % sensors) + p / sensors);
  }
}

void Device::send(const Cdb& cdb, std::span<const BYTE> out, Answer& answer) {
  if (profile_.family4_commands && family4_send(cdb, out, answer)) return;
  // The data type qualifier comes from CDB bytes 4..5, big-endian.
  const uint16_t dtq = wire::be16(&cdb[4]);
  // Fixed-size targets take exactly their own size. Any other length is an invalid field and the
  // target is left unchanged.
  auto store = [&](auto& target) {
    if (out.size() != target.size()) return fail(answer, 0, kInvalidField, 0);
    std::copy(out.begin(), out.end(), target.begin());
  };
  switch (cdb[2]) {
    case 0x81:
      // Gamma tables are 256 bytes each, for qualifiers 0..2.
      if (out.size() != 256 || dtq > 2) return fail(answer, 0, kInvalidField, 0);
      return store(gamma_[dtq]);
    case 0x82:
      // Shading accepts any length for qualifiers 0..5, 0x11 and 0x12. The result of
      // check_shading_table becomes the log note.
      if (dtq > 5 && dtq != 0x11 && dtq != 0x12) return fail(answer, 0, kInvalidField, 0);
      shading_[dtq].assign(out.begin(), out.end());
      note_ = check_shading_table(profile_, window_ ? &*window_ : nullptr, dtq, out);
      return;
    case 0x85: return write_nvm(out, answer);
    case kNvmAddress:
      if (!profile_.nvm_by_address || out.size() != 2) return fail(answer, 0, kInvalidField, 0);
      // The next NVM write will start at this address, so it must lie inside the store.
      if (wire::be16(out.data()) >= nvm_.size()) return fail(answer, 0, kInvalidParameter, 0);
      nvm_address_ = wire::be16(out.data());
      return;
    case kTuningFirst:
    case kTuningSecond:
      if (!profile_.scan_length_tuning() || out.size() != kTuningSize) return fail(answer, 0, kInvalidField, 0);
      return;  // the command log keeps what was asked
    case kConvolution:
      if (!profile_.raw_channel) return fail(answer, 0, kInvalidField, 0);
      return store(convolution_);
    case 0x88: return store(optical_unit_);
    case 0x93: return store(raw_control_);
    case 0xA0:
      if (out.size() != 1) return fail(answer, 0, kInvalidField, 0);
      if (out[0] > 1) return fail(answer, 0, kInvalidParameter, 0);
      // 0 turns the lamp off. 1 starts a warm-up only from off, so a lamp already lit or warming
      // is left as it is.
      if (out[0] == 0) {
        lamp_ = LampState::off;
      } else if (lamp_locked() == LampState::off) {
        lamp_ = LampState::warming;
        warm_until_ = now() + warm_up_;
      }
      return;
    case 0xA2: {
      if (out.size() != 2) return fail(answer, 0, kInvalidField, 0);
      auto block = nvm_.block();
      // The two bytes form the big-endian minute count that arrive reads.
      block[kNvmPowerSaving] = out[0];
      block[kNvmPowerSaving + 1] = out[1];
      return write_nvm_locked(block);
    }
    case 0xA4:
      if (out.size() != 8) return fail(answer, 0, kInvalidField, 0);
      // The LED number is byte 0 of the 8-byte block.
      led_ = out[0];
      return;
    case 0x8D:
      // Multifeed data must be 1..4096 bytes.
      if (!profile_.multifeed_data() || out.empty() || out.size() > kMultifeedMax) {
        return fail(answer, 0, kInvalidField, 0);
      }
      multifeed_.assign(out.begin(), out.end());
      return;
    case 0xA5:
      if (!profile_.multifeed_data() || out.size() != kMultifeedReset) return fail(answer, 0, kInvalidField, 0);
      multifeed_.clear();
      return;
    default: return fail(answer, 0, kInvalidField, 0);  // colour matrix, JPEG, concern area, tuning, strip...
  }
}

void Device::write_nvm(std::span<const BYTE> out, Answer& answer) {
  // An address from SEND 0xD0 places the bytes; without one they are the block.
  const std::optional<uint16_t> address = nvm_address_;
  // The address is used up by this write even when the write is refused.
  nvm_address_.reset();
  // Address 0x10 with 4 bytes writes bytes 16..19. Without an address the data must be exactly one
  // whole block.
  const bool fits = address ? !out.empty() && nvm_.fits(*address, out.size()) : out.size() == NvmStore::Block().size();
  if (!fits) return fail(answer, 0, kInvalidField, 0);
  // Sizes are checked first, so bad lengths still fail while writes are being ignored.
  if (nvm_ignores_writes_) return;
  nvm_.write_at(address.value_or(0), out);
}

// Layout comes from raw_format_: bytes 0..1 hold ppl, byte 2 holds bpc (2 means two bytes,
// anything else one) and byte 5 holds the layout. With ppl 4, sample 5 is G at x 1 in planes, and
// B at x 1 otherwise.
void Device::fill_raw_statistics(std::vector<BYTE>& out, size_t length) const {
  // Rows of three lines of ppl samples: with the planes layout (0x50) a row
  // is all R, then all G, then all B; otherwise R, G, B per pixel.
  const unsigned ppl = wire::be16(&raw_format_[0]);
  const unsigned bpc = raw_format_[2] == 2 ? 2 : 1;
  const bool planes = raw_format_[5] == 0x50;
  out.assign(length, 0);
  if (ppl == 0) return;  // a format without pixels: zeros
  const size_t row_samples = size_t{3} * ppl;
  // A trailing byte too short for a whole sample stays zero.
  for (size_t k = 0; (k + 1) * bpc <= length; ++k) {
    const unsigned row = static_cast<unsigned>(k / row_samples);
    const size_t s = k % row_samples;
    const unsigned channel = static_cast<unsigned>(planes ? s / ppl : s % 3);
    const unsigned x = static_cast<unsigned>(planes ? s % ppl : s / 3);
    const uint16_t v = raw_statistics_sample(channel, x, row, ppl, bpc);
    if (bpc == 2) {
      wire::put_be16(&out[k * 2], v);
    } else {
      out[k] = static_cast<BYTE>(v);
    }
  }
}

std::vector<BYTE> Device::raw_calibration_data() const {
  std::lock_guard lock(mutex_);
  const size_t bytes = size_t{raw_format_[2]} * 3 * wire::be16(&raw_format_[0]) * (raw_format_[3] / 3);
  std::vector<BYTE> data;
  fill_raw_statistics(data, bytes);
  return data;
}

void Device::set_raw_format(uint16_t pixels, BYTE bytes_per_channel, BYTE lines, BYTE layout) {
  std::lock_guard lock(mutex_);
  // Byte 4 of the format is not touched.
  wire::put_be16(&raw_format_[0], pixels);
  raw_format_[2] = bytes_per_channel;
  raw_format_[3] = lines;
  raw_format_[5] = layout;
}

void Device::set_firmware_status(uint16_t flatbed_first, uint16_t feeder_front_first, uint16_t edge) {
  std::lock_guard lock(mutex_);
  // Bytes 1..6 take three big-endian words, and byte 0 is left as it was.
  wire::put_be16(&firmware_status_[1], flatbed_first);
  wire::put_be16(&firmware_status_[3], feeder_front_first);
  wire::put_be16(&firmware_status_[5], edge);
}

LampState Device::lamp_locked() const {
  // The stored state stays warming. Only the reported state turns ready once warm_until_ has
  // passed.
  return lamp_ == LampState::warming && now() >= warm_until_ ? LampState::ready : lamp_;
}

// Bypasses nvm_ignores_writes_, unlike SEND 0x85.
void Device::write_nvm_locked(const std::array<BYTE, 128>& block) { nvm_.write(block); }

// ---- buttons ----

DWORD Device::wait_event(HandleLink& link, std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!plugged_ || link.generation != generation_) return ERROR_DEVICE_NOT_CONNECTED;
  link.waiting_event = true;
  link.event_cancelled = false;
  // Waiters line up in order. Only the one at the front takes events or the injected failure.
  event_waiters_.push_back(link.id);
  DWORD result = ERROR_SEM_TIMEOUT;
  auto first = [&] { return !event_waiters_.empty() && event_waiters_.front() == link.id; };
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!plugged_ || link.generation != generation_) {
      result = ERROR_DEVICE_NOT_CONNECTED;
      break;
    }
    if (link.event_cancelled) {
      result = ERROR_OPERATION_ABORTED;
      break;
    }
    if (first() && fail_next_wait_) {
      fail_next_wait_ = false;
      result = ERROR_DEVICE_NOT_CONNECTED;
      break;
    }
    if (first() && !events_.empty()) {
      event = events_.front();
      events_.pop_front();
      result = ERROR_SUCCESS;
      break;
    }
    // A notify re-runs the checks above. The loop ends only when the deadline has really passed,
    // and the result is then ERROR_SEM_TIMEOUT.
    if (events_cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) break;
  }
  // Leaving the queue and notifying lets the next waiter become the front one.
  std::erase(event_waiters_, link.id);
  link.waiting_event = false;
  link.event_cancelled = false;
  events_cv_.notify_all();
  return result;
}

void Device::give_back_event(const std::array<BYTE, 8>& event) {
  std::lock_guard lock(mutex_);
  // Pushed to the front, so the next wait receives this event again.
  events_.push_front(event);
  events_cv_.notify_all();
}

void Device::cancel_event_wait(HandleLink& link) {
  std::lock_guard lock(mutex_);
  if (link.waiting_event) link.event_cancelled = true;
  events_cv_.notify_all();
}

void Device::press(BYTE code, bool long_press) {
  std::lock_guard lock(mutex_);
  // The queue holds at most four events, and the oldest is dropped.
  if (events_.size() == 4) events_.pop_front();
  // Byte 0 is 0x81 for a short press and 0xC1 for a long one. Byte 1 is the code and byte 6 the
  // current LED number.
  events_.push_back({static_cast<BYTE>(long_press ? 0xC1 : 0x81), code, 0, 0, 0, 0, led_, 0});
  events_cv_.notify_all();
}

void Device::fail_event_wait() {
  std::lock_guard lock(mutex_);
  // The flag stays set until a front waiter uses it or clear_faults clears it.
  fail_next_wait_ = true;
  events_cv_.notify_all();
}

// ---- presence ----

void Device::unplug() {
  std::vector<std::shared_ptr<HandleLink>> links;
  {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    // A new generation makes every existing link dead, both for alive and for acquire_turn.
    ++generation_;
    turn_ = 0;
    turn_cv_.notify_all();
    links = links_locked();
    links_.clear();
    events_cv_.notify_all();
  }
  // Each link is woken under its own mutex after the device mutex has been released, so a link
  // waiter cannot miss the wake-up.
  for (auto& l : links) {
    std::lock_guard lock(l->mutex);
    l->wake.notify_all();
  }
}

void Device::plug() {
  std::lock_guard lock(mutex_);
  // Plugging a device that is already plugged changes nothing. A real plug powers on and keeps the
  // NVM.
  if (plugged_) return;
  plugged_ = true;
  power_on_locked();
}

bool Device::plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

// ---- knobs ----

void Device::add_fault(const Fault& fault) {
  std::lock_guard lock(mutex_);
  // The match counter starts at zero.
  faults_.push_back({fault, 0});
}

void Device::clear_faults() {
  std::vector<std::shared_ptr<HandleLink>> links;
  {
    std::lock_guard lock(mutex_);
    faults_.clear();
    fail_next_wait_ = false;
    // Increasing the count releases every answer held by a hold fault; see holds.
    ++fault_clearings_;
    links = links_locked();
  }
  // A held read looks again under its handle's lock, so the wake-up cannot
  // fall between its look and its sleep.
  for (auto& l : links) {
    std::lock_guard lock(l->mutex);
    l->wake.notify_all();
  }
}

bool Device::holds(const Answer& answer) const {
  std::lock_guard lock(mutex_);
  return answer.held_at_clearing == fault_clearings_;
}

// Returns strong references, so the links can be notified after the device mutex is released.
std::vector<std::shared_ptr<HandleLink>> Device::links_locked() const {
  std::vector<std::shared_ptr<HandleLink>> links;
  for (auto& w : links_) {
    if (auto l = w.lock()) links.push_back(std::move(l));
  }
  return links;
}

std::vector<Fault> Device::faults() const {
  std::lock_guard lock(mutex_);
  std::vector<Fault> out;
  for (const auto& a : faults_) out.push_back(a.fault);
  return out;
}

std::vector<Mk900CommandRecord> Device::command_log() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

void Device::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::array<BYTE, 128> Device::nvm() const {
  std::lock_guard lock(mutex_);
  return nvm_.block();
}

void Device::set_nvm(const std::array<BYTE, 128>& block) {
  std::lock_guard lock(mutex_);
  write_nvm_locked(block);
}

std::vector<BYTE> Device::nvm_bytes() const {
  std::lock_guard lock(mutex_);
  return {nvm_.bytes().begin(), nvm_.bytes().end()};
}

void Device::set_nvm_ignores_writes(bool ignore) {
  std::lock_guard lock(mutex_);
  nvm_ignores_writes_ = ignore;
}

BYTE Device::led() const {
  std::lock_guard lock(mutex_);
  return led_;
}

void Device::set_led(BYTE number) {
  std::lock_guard lock(mutex_);
  led_ = number;
}

LampState Device::lamp() const {
  std::lock_guard lock(mutex_);
  return lamp_locked();
}

void Device::set_lamp(LampState state) {
  std::lock_guard lock(mutex_);
  lamp_ = state;
  if (state == LampState::warming) warm_until_ = now() + warm_up_;
}

void Device::set_warm_up(std::chrono::milliseconds warm_up) {
  std::lock_guard lock(mutex_);
  warm_up_ = warm_up;
}

void Device::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  latency_ = latency;
}

std::chrono::milliseconds Device::latency() const {
  std::lock_guard lock(mutex_);
  return latency_;
}

void Device::advance_clock(std::chrono::milliseconds idle) {
  std::lock_guard lock(mutex_);
  clock_offset_ += idle;
}

bool Device::set_page(PageKind kind, const std::filesystem::path& png, unsigned png_dpi, std::string& error) {
  // The page is built before the mutex is taken, so a slow PNG load does not block commands.
  std::shared_ptr<const PageSource> source = make_page(kind, png, png_dpi, options_.solid_rgb, error);
  if (!source) return false;
  std::lock_guard lock(mutex_);
  source_ = std::move(source);  // a page being read keeps its own source
  return true;
}

void Device::set_solid(std::array<BYTE, 3> rgb) {
  auto source = make_solid_page(rgb);
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

std::array<BYTE, 256> Device::gamma(unsigned channel) const {
  std::lock_guard lock(mutex_);
  return channel < gamma_.size() ? gamma_[channel] : std::array<BYTE, 256>{};
}

std::vector<BYTE> Device::shading(uint16_t dtq) const {
  std::lock_guard lock(mutex_);
  auto it = shading_.find(dtq);
  return it == shading_.end() ? std::vector<BYTE>{} : it->second;
}

bool Device::set_feeder_attached(bool attached) {
  std::lock_guard lock(mutex_);
  // Units without a feeder refuse, and control reports that.
  if (!profile_.has_feeder()) return false;
  feeder_attached_ = attached;
  return true;
}

bool Device::set_paper_loaded(bool loaded) {
  std::lock_guard lock(mutex_);
  if (!profile_.has_feeder()) return false;
  if (loaded) {
    tray_.load();
  } else {
    tray_.empty();
  }
  // Changing the tray drops a rear pass that was waiting for its sheet.
  rear_pass_.reset();
  return true;
}

bool Device::load_sheets(uint32_t count, uint32_t length) {
  std::lock_guard lock(mutex_);
  if (!profile_.has_feeder()) return false;
  tray_.fill(count, length);
  rear_pass_.reset();
  return true;
}

std::string Device::status_text() const {
  std::lock_guard lock(mutex_);
  // Indexed by State, so the order must match the enum.
  static constexpr const char* kStates[] = {"NO_WINDOW", "READY", "RESERVED", "SCANNING"};
  std::string s = std::string("plugged ") + (plugged_ ? "yes" : "no") + "\nstate " + kStates[static_cast<int>(state_)] +
                  "\nlamp " + std::to_string(static_cast<int>(lamp_locked())) + "\nled " + std::to_string(led_) +
                  "\nqueued events " + std::to_string(events_.size()) + "\nevent waits " +
                  std::to_string(event_waiters_.size()) + "\nfaults " + std::to_string(faults_.size()) +
                  "\ncommand open " + (turn_ ? "h" + std::to_string(turn_) : std::string("none")) + ", " +
                  std::to_string(turn_waiters_) + " waiting" + "\ninterface " + interface_path();
  if (profile_.has_feeder()) {
    s += std::string("\nfeeder ") + (feeder_attached_ ? "attached" : "detached") + ", paper " +
         (paper_in_feeder() ? "loaded" : "empty");
  }
  if (state_ == State::scanning) {
    s += "\npage bytes " + std::to_string(page_.next) + "/" + std::to_string(page_.total);
  }
  return s;
}

}  // namespace devsim
