// The MK900 model: one emulated scanner that answers the command protocol on
// its bulk channels and queues button events on its interrupt channel.
// Thread-safe: several handles (opens) may be used from several threads;
// commands from different handles run one whole command at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/mk900_fault.h"
#include "devsim/mk900_profile.h"
#include "mk900/device_ids.h"
#include "platform/types.h"

namespace devsim {

// What lies on the flatbed.
enum class PageKind {
  chart,    // the built-in test chart (text blocks, line pairs, colour patches, grey steps, gradient, corner marks)
  pattern,  // the exact platen pattern: R = X mod 256, G = Y mod 256, B = (X + Y) mod 256 (600-dpi units)
  solid,    // one colour everywhere (Mk900Options::solid_rgb)
  png,      // a PNG file (Mk900Options::page_png at page_png_dpi)
};

struct Mk900Options {
  std::string serial =
      std::string(mk900::kSerialUnit1);  // NVM serial; the interface path's instance part is its lower case
  std::filesystem::path state_dir;       // where the NVM file lives; empty = NVM kept in memory only
  std::filesystem::path page_png;        // page on the flatbed; empty = the built-in test chart
  bool usb2_pacing = false;              // pace image data at USB 2.0 high-speed rate
  std::chrono::milliseconds warm_up{3000};
  // What lies on the flatbed when page_png is empty, and a PNG page's resolution.
  PageKind page = PageKind::chart;
  unsigned page_png_dpi = 300;
  std::array<BYTE, 3> solid_rgb{255, 255, 255};
  std::chrono::milliseconds latency{0};  // delay before every command's answer
  Mk900Profile profile = Mk900Profile::mk900();
  bool paper_loaded = false;  // paper in the sheet feeder's tray (profiles with a feeder only)
};

// One command as the device saw it, for test assertions and "log".
struct Mk900CommandRecord {
  uint64_t sequence = 0;
  uint64_t handle = 0;      // which open (numbered from 1 per model)
  uint32_t client_pid = 0;  // as given to open(); 0 when unknown
  std::array<BYTE, 10> cdb{};
  std::vector<BYTE> data_out;  // the whole data-out block
  uint32_t data_in_length = 0;
  BYTE status = 0;                            // 0 GOOD, 2 CHECK CONDITION
  std::optional<std::array<BYTE, 32>> sense;  // with CHECK CONDITION
  std::string fault;                          // the injected fault that fired, if any
  std::string note;                           // a sequence slip the device tolerated ("scan without reserve")

  BYTE opcode() const { return cdb[0]; }
  BYTE data_type() const { return cdb[2]; }
  uint16_t dtq() const { return static_cast<uint16_t>(cdb[4] << 8 | cdb[5]); }
};

enum class LampState : BYTE { off = 0, ready = 1, warming = 2 };

// One open of the device. Framing state (partial command block, queued IN
// bytes) lives here and is discarded on close; device state lives in Mk900.
class Mk900Handle {
 public:
  virtual ~Mk900Handle() = default;
  // Bulk OUT: takes the whole buffer or fails (ERROR_DEVICE_NOT_CONNECTED
  // when unplugged, ERROR_GEN_FAILURE for an injected transfer failure).
  virtual DWORD bulk_write(std::span<const BYTE> data) = 0;
  // Bulk IN: waits until at least one byte is queued, then returns 1..size
  // bytes. ERROR_SEM_TIMEOUT when nothing came within `timeout` (the test
  // watchdog), ERROR_DEVICE_NOT_CONNECTED when unplugged.
  virtual DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) = 0;
  // Bulk IN without waiting: what bulk_read would return, but only when the
  // device has it at once and the transfer neither stalls nor fails; false,
  // with nothing taken, otherwise.
  virtual bool ready_transfer(std::span<BYTE> buffer, size_t& received) = 0;
  // Whether this open is inside a command (from its block to the status
  // byte, or to the sense that follows a CHECK CONDITION): other opens'
  // commands wait until it ends or the open closes.
  virtual bool in_command() = 0;
  // Interrupt IN: waits for the next 8-byte button event. ERROR_SEM_TIMEOUT
  // on time-out, ERROR_OPERATION_ABORTED after cancel_event_wait(),
  // ERROR_DEVICE_NOT_CONNECTED when unplugged or an injected wait error.
  virtual DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) = 0;
  // Ends a wait_event in progress (on this handle) with ERROR_OPERATION_ABORTED.
  virtual void cancel_event_wait() = 0;
  // Ends a bulk read in progress, and every later transfer on this handle,
  // with ERROR_OPERATION_ABORTED; the command it belonged to is dropped.
  virtual void cancel_io() = 0;
};

class Mk900 {
 public:
  explicit Mk900(Mk900Options options = {});
  ~Mk900();
  Mk900(const Mk900&) = delete;
  Mk900& operator=(const Mk900&) = delete;

  const Mk900Options& options() const;
  // The still-image interface path of this unit:
  // \\?\usb#vid_f4a1&pid_f900#<serial lower case>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}
  std::string interface_path() const;
  bool plugged() const;

  // Opens the device; null when unplugged. The pid tags the handle's commands in the log.
  std::unique_ptr<Mk900Handle> open();
  std::unique_ptr<Mk900Handle> open(uint32_t client_pid);

  // The control interface as text, one command per call ("press 2 long",
  // "unplug", "log", ...); returns the reply text. "help" lists the commands.
  // Used by the control socket and by `mk900-devsim ctl`.
  std::string control(std::string_view command_line);

  // Typed control for in-process tests (the text commands call these).
  void press(BYTE code, bool long_press);  // queues a button event (depth 4, oldest dropped)
  void fail_event_wait();                  // the pending (or next) wait_event fails once
  void unplug();
  void plug();  // power-on state again; NVM kept
  void add_fault(const Fault& fault);
  void clear_faults();
  std::vector<Mk900CommandRecord> command_log() const;
  void clear_log();
  std::array<BYTE, 128> nvm() const;
  void set_nvm(const std::array<BYTE, 128>& block);  // also written to the NVM file
  BYTE led() const;
  void set_led(BYTE number);
  LampState lamp() const;
  void set_lamp(LampState state);  // warming lasts warm_up from now
  void set_warm_up(std::chrono::milliseconds warm_up);
  void set_latency(std::chrono::milliseconds latency);
  void advance_clock(std::chrono::milliseconds idle);  // moves the device clock (power save, warm-up)
  // Page on the flatbed; false (and the page unchanged) when a PNG cannot be
  // read, with why in `error` when given.
  bool set_page(PageKind kind, const std::filesystem::path& png = {}, unsigned png_dpi = 300,
                std::string* error = nullptr);
  void set_solid(std::array<BYTE, 3> rgb);
  std::array<BYTE, 256> gamma(unsigned channel) const;  // last SEND 0x81 of that channel
  std::vector<BYTE> shading(uint16_t dtq) const;        // last SEND 0x82 with that dtq
  // The sheet feeder (READ 0x64 byte 0 bit 0; media check byte 0). False and
  // nothing changed when the profile has no feeder.
  bool set_feeder_attached(bool attached);
  bool set_paper_loaded(bool loaded);
  // New device connections turned away as at the server's limit ("connections
  // refuse"), or taken again.
  bool refuses_connections() const;
  void set_refuse_connections(bool refuse);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
