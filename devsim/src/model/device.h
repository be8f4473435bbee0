// The device state of one MK900 and the execution of its commands. Commands
// of different opens run one whole command at a time: an open holds the
// device's turn from its complete command block until its status byte is
// read (after a CHECK CONDITION, until the status of the REQUEST SENSE that
// follows). The image lines of a READ are made as the host reads them, by
// the handle that carries it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "background.h"
#include "devsim/mk900.h"
#include "image_stream.h"
#include "nvm_store.h"
#include "page_source.h"
#include "scan_window.h"
#include "sense.h"
#include "sheet_tray.h"

namespace devsim {

using Cdb = std::array<BYTE, 10>;

// What a command hands back to its handle: a data-in phase of `length` bytes
// (`fixed` first, or `valid` bytes of image lines from `image`; zeros after
// them) and the status byte.
struct Answer {
  uint32_t length = 0;
  std::vector<BYTE> fixed;  // reused from command to command
  std::shared_ptr<ImageStream> image;
  uint64_t image_offset = 0;  // stream byte of the first image byte
  uint32_t valid = 0;
  BYTE status = 0;
  bool transfer_fails = false;
  bool stalls = false;
  // A held answer: the count of fault clearings when its command ran; it
  // comes once the faults have been cleared again.
  std::optional<uint64_t> held_at_clearing;
  uint64_t sequence = 0;  // the command's record in the log

  void reset() {
    sequence = 0;
    length = 0;
    fixed.clear();
    image.reset();
    image_offset = 0;
    valid = 0;
    status = 0;
    transfer_fails = stalls = false;
    held_at_clearing.reset();
  }
};

// Handle-side state the device touches: the button wait and the wake-up of
// a blocked bulk read on unplug.
struct HandleLink {
  uint64_t id = 0;
  uint32_t client_pid = 0;
  uint64_t generation = 0;
  // Under Device's lock:
  bool waiting_event = false;
  bool event_cancelled = false;
  // Under the handle's own lock:
  std::mutex mutex;
  std::condition_variable wake;
  bool io_cancelled = false;
};

// Bytes of the data-out phase a command block announces.
uint32_t data_out_length(const Cdb& cdb);
// Bytes of the data-in phase a command block asks for.
uint32_t data_in_length(const Cdb& cdb);

class Device {
 public:
  explicit Device(Mk900Options options);

  const Mk900Options& options() const { return options_; }
  // The unit's still-image interface path (its ids and serial).
  std::string interface_path() const;

  // Handles.
  std::shared_ptr<HandleLink> attach(uint32_t client_pid);  // null when unplugged
  void detach(const std::shared_ptr<HandleLink>& link);
  bool alive(const HandleLink& link) const;

  // Waits until no other open is inside a command, then gives the turn to
  // `link`. ERROR_DEVICE_NOT_CONNECTED when unplugged, ERROR_SEM_TIMEOUT when
  // another open kept its command open for longer than the watchdog.
  DWORD acquire_turn(const HandleLink& link);
  void release_turn(const HandleLink& link);

  // A complete command block arrived: applies the clock and returns the fault
  // that fires on it, if any.
  std::optional<Fault> arrive(const Cdb& cdb);
  // A command failed on the pipe before it could run (CDB or data-out write).
  void log_pipe_failure(const HandleLink& link, const Cdb& cdb, std::span<const BYTE> data_out, const Fault& fault);
  // Runs the command (with its data-out block) and fills the answer. A SCSI
  // pass-through request gives its transfer length: a request without data
  // out has a data-in phase of that length in place of the block's.
  void execute(const HandleLink& link, const Cdb& cdb, std::span<const BYTE> data_out,
               const std::optional<Fault>& fault, Answer& answer,
               std::optional<uint32_t> transfer_length = std::nullopt);
  // One bulk read of the host in the data-in phase of the command whose
  // record is `sequence` (kept in that record).
  void note_data_read(uint64_t sequence, uint32_t size);
  // The sense of the last CHECK CONDITION, taken as a SCSI attachment hands
  // it back with the status (no REQUEST SENSE follows).
  SenseData take_sense();

  DWORD wait_event(HandleLink& link, std::array<BYTE, 8>& event, std::chrono::milliseconds timeout);
  void cancel_event_wait(HandleLink& link);
  void give_back_event(const std::array<BYTE, 8>& event);

  // Typed control (Mk900 forwards to these).
  void press(BYTE code, bool long_press);
  void fail_event_wait();
  void unplug();
  void plug();
  bool plugged() const;
  void add_fault(const Fault& fault);
  // Removes the faults and wakes the opens whose answers a hold kept.
  void clear_faults();
  // Whether `answer` still waits for the faults to be cleared.
  bool holds(const Answer& answer) const;
  std::vector<Fault> faults() const;
  std::vector<Mk900CommandRecord> command_log() const;
  void clear_log();
  std::array<BYTE, 128> nvm() const;
  void set_nvm(const std::array<BYTE, 128>& block);
  // The whole NVM (the profile's size).
  std::vector<BYTE> nvm_bytes() const;
  // NVM writes are answered GOOD but not kept.
  void set_nvm_ignores_writes(bool ignore);
  BYTE led() const;
  void set_led(BYTE number);
  LampState lamp() const;
  void set_lamp(LampState state);
  void set_warm_up(std::chrono::milliseconds warm_up);
  void set_latency(std::chrono::milliseconds latency);
  std::chrono::milliseconds latency() const;
  void advance_clock(std::chrono::milliseconds idle);
  bool set_page(PageKind kind, const std::filesystem::path& png, unsigned png_dpi, std::string& error);
  void set_solid(std::array<BYTE, 3> rgb);
  std::array<BYTE, 256> gamma(unsigned channel) const;
  std::vector<BYTE> shading(uint16_t dtq) const;
  // The sheet feeder of a feeder profile: attached or taken off, paper in its
  // tray or not. False (nothing changed) on a profile without a feeder.
  bool set_feeder_attached(bool attached);
  bool set_paper_loaded(bool loaded);
  // `count` sheets of `length` (1/300 inch; 0: the window's length) in the tray.
  bool load_sheets(uint32_t count, uint32_t length);
  // Whether the server turns new connections away as at its limit.
  bool refuses_connections() const { return refuse_connections_; }
  void set_refuse_connections(bool refuse) { refuse_connections_ = refuse; }
  std::string status_text() const;
  // The raw-data format (READ 0x70) and firmware status (READ 0x90) the unit
  // reports from now on: pixels per line, bytes per channel, line count and
  // layout byte; first flatbed pixel, first feeder-front pixel, edge index.
  void set_raw_format(uint16_t pixels, BYTE bytes_per_channel, BYTE lines, BYTE layout);
  void set_firmware_status(uint16_t flatbed_first, uint16_t feeder_front_first, uint16_t edge);
  // Family 4: the LCD text's offset and length the flash information reports
  // in place of area 2's own (none: area 2's again).
  void set_flash_text_sizes(std::optional<std::array<uint32_t, 2>> sizes);
  // Family 4: the raw line's size the flash information reports in place of
  // the profile's (none: the profile's again).
  void set_flash_line_size(std::optional<uint32_t> size);
  // Family 4: the unit asks for firmware (firmware status byte 0).
  void set_firmware_needed(bool needed);
  // Family 4: the fax in flash area 7 (none: an empty fax information).
  void set_fax(std::vector<BYTE> info_and_data);
  std::vector<BYTE> raw_calibration_data() const;

 private:
  enum class State { no_window, ready, reserved, scanning };
  using Clock = std::chrono::steady_clock;
  struct ArmedFault {
    Fault fault;
    uint32_t matches = 0;
  };
  struct Page {
    std::shared_ptr<ImageStream> stream;
    uint64_t next = 0;       // next stream byte to deliver
    uint64_t total = 0;      // B x N
    uint64_t valid_end = 0;  // bytes before the device stops (short page or sheet)
    // A continuous scan: the stream byte where the sheet being read ends; 0
    // once the last sheet has been read.
    bool continuous = false;
    uint64_t sheet_end = 0;
  };

  Clock::time_point now() const { return Clock::now() + clock_offset_; }
  LampState lamp_locked() const;
  void power_on_locked();
  // Appends a record of the command to the log (caller holds mutex_).
  Mk900CommandRecord& append_record(const HandleLink& link, const Cdb& cdb, std::span<const BYTE> data_out);
  void check_sense(Answer& answer, const SenseData& sense);
  void fail(Answer& answer, BYTE key, BYTE asc, BYTE ascq) { check_sense(answer, make_sense(key, asc, ascq)); }
  void end_page_locked();
  void write_nvm_locked(const std::array<BYTE, 128>& block);

  void run(const Cdb& cdb, std::span<const BYTE> out, const std::optional<Fault>& fault, Answer& answer);
  void set_window(std::span<const BYTE> out, Answer& answer);
  void scan(const std::optional<Fault>& fault, Answer& answer);
  void read(const Cdb& cdb, const std::optional<Fault>& fault, Answer& answer);
  void read_image(const std::optional<Fault>& fault, Answer& answer);
  void read_continuous(Answer& answer);
  // The lines a side of `sheet` gives within a window of `window_lines` a side.
  uint32_t side_lines(const Sheet& sheet, uint32_t window_lines) const;
  void send(const Cdb& cdb, std::span<const BYTE> out, Answer& answer);
  void media_check(Answer& answer) const;
  void read_accessories(Answer& answer) const;
  void fill_ultrasonic(Answer& answer) const;
  // Paper in an attached feeder: sheets in the tray, or a sheet of a
  // continuous scan not yet read to its end.
  bool paper_in_feeder() const;
  void fill_calibration(Answer& answer, BYTE base, BYTE period);
  // The shading statistics' raw calibration data of the current raw-data
  // format, `length` bytes of it from the start.
  void fill_raw_statistics(std::vector<BYTE>& out, size_t length) const;
  void write_nvm(std::span<const BYTE> out, Answer& answer);
  // The data types of the family-4 services (family4_commands.cpp): true
  // when `cdb` names one of them, the answer then given.
  bool family4_send(const Cdb& cdb, std::span<const BYTE> out, Answer& answer);
  bool family4_read(const Cdb& cdb, Answer& answer);

  void release_turn_locked(uint64_t id);
  // The handles attached now (caller holds mutex_).
  std::vector<std::shared_ptr<HandleLink>> links_locked() const;

  const Mk900Options options_;
  const Mk900Profile& profile_;
  mutable std::mutex mutex_;
  std::condition_variable events_cv_;

  bool plugged_ = true;
  uint64_t generation_ = 1;
  uint64_t next_handle_ = 1;
  std::vector<std::weak_ptr<HandleLink>> links_;
  uint64_t fault_clearings_ = 0;
  uint64_t turn_ = 0;  // id of the open inside a command; 0 = none
  unsigned turn_waiters_ = 0;
  std::condition_variable turn_cv_;

  NvmStore nvm_;
  Clock::duration clock_offset_{};
  Clock::time_point last_command_;
  LampState lamp_ = LampState::ready;
  Clock::time_point warm_until_;
  std::chrono::milliseconds warm_up_;
  std::chrono::milliseconds latency_;
  std::atomic<bool> refuse_connections_{false};
  BYTE led_ = 1;

  State state_ = State::no_window;
  std::optional<ScanWindow> window_;
  Page page_;
  std::shared_ptr<const PageSource> source_;
  std::optional<SenseData> pending_sense_;
  std::string note_;  // for the command record of the command running (a tolerated slip, a table mismatch)

  std::array<std::array<BYTE, 256>, 3> gamma_{};
  std::map<uint16_t, std::vector<BYTE>> shading_;
  std::array<BYTE, 8> optical_unit_{};
  std::array<BYTE, 16> raw_control_{};
  std::array<BYTE, 32> raw_format_;      // READ 0x70
  std::array<BYTE, 8> firmware_status_;  // READ 0x90
  std::array<BYTE, 12> convolution_{};   // SEND 0xC3
  std::optional<uint16_t> nvm_address_;  // set by SEND 0xD0 for the next SEND 0x85 (family 4: or READ 0x69)
  bool nvm_ignores_writes_ = false;
  std::array<uint32_t, 8> flash_cursor_{};
  BackgroundCursor background_;
  // Family 4's flash areas by number (1 the phone book; 2 the three panel
  // bytes, then the LCD text; 7 the fax) and where the next SEND 0x86 of an
  // area writes; the sizes of READ 0x6A element 0 to 2 follow from area 2
  // and the profile.
  std::array<std::vector<BYTE>, 8> flash_areas_;
  std::array<uint32_t, 8> flash_write_cursor_{};
  std::optional<std::array<uint32_t, 2>> flash_text_sizes_;
  std::optional<uint32_t> flash_line_size_;
  void family4_flash_init();
  void family4_flash_info(Answer& answer);
  void family4_flash_write(uint16_t area, std::span<const BYTE> out, Answer& answer);
  std::map<uint16_t, BYTE> asic_registers_;  // family 4: SEND/READ 0xB0
  std::array<BYTE, 4> app_list_checksum_{};  // family 4: SEND 0xC1 qualifier 0

  bool feeder_attached_ = true;
  SheetTray tray_;
  // A three-pass unit's sheet whose front was scanned: the next duplex SCAN
  // (in a continuous scan, the stream's next sheet) is its rear. It counts
  // as paper in the feeder.
  std::optional<Sheet> rear_pass_;
  std::vector<BYTE> multifeed_;  // learned multifeed data as last sent (READ/SEND 0x8D), cleared by SEND 0xA5

  std::vector<ArmedFault> faults_;
  std::deque<Mk900CommandRecord> log_;
  uint64_t next_sequence_ = 1;

  std::deque<std::array<BYTE, 8>> events_;
  std::deque<uint64_t> event_waiters_;  // handle ids, oldest first
  bool fail_next_wait_ = false;
};

}  // namespace devsim
