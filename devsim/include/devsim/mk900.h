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

#include "devsim/device_model.h"
#include "devsim/mk900_fault.h"
#include "devsim/mk900_profile.h"
#include "devsim/profile_table.h"
#include "mk900/device_ids.h"
#include "platform/types.h"

namespace devsim {

struct Mk900Options {
  std::string serial =
      std::string(mk900::kSerialUnit1);  // NVM serial; the interface path's instance part is its lower case
  // The unit's USB ids: its device descriptor and interface path.
  WORD vendor_id = mk900::kVendorId;
  WORD product_id = mk900::kProductId;
  std::filesystem::path state_dir;  // where the NVM file lives; empty = NVM kept in memory only
  std::filesystem::path page_png;   // page on the flatbed; empty = the built-in test chart
  bool usb2_pacing = false;         // pace image data at USB 2.0 high-speed rate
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
  // The sizes of the host's bulk reads of the data-in phase, in order (as
  // the handle saw them: a channel's read-ahead may merge them).
  std::vector<uint32_t> data_in_reads;
  // A SCSI pass-through request's transfer length (its data phase, whatever
  // the command block asks for); none for the bulk framing.
  std::optional<uint32_t> transfer_length;
  BYTE status = 0;                            // 0 GOOD, 2 CHECK CONDITION
  std::optional<std::array<BYTE, 32>> sense;  // with CHECK CONDITION
  std::string fault;                          // the injected fault that fired, if any
  std::string note;                           // a sequence slip the device tolerated ("scan without reserve")

  BYTE opcode() const { return cdb[0]; }
  BYTE data_type() const { return cdb[2]; }
  uint16_t dtq() const { return static_cast<uint16_t>(cdb[4] << 8 | cdb[5]); }
};

enum class LampState : BYTE { off = 0, ready = 1, warming = 2 };

// The options of the named unit of the MK900 model (its profile and USB
// ids, see mk900_units()); std::nullopt for a name that is not one.
std::optional<Mk900Options> mk900_unit_options(std::string_view name);

class Mk900 final : public DeviceModel {
 public:
  explicit Mk900(Mk900Options options = {});
  ~Mk900() override;
  Mk900(const Mk900&) = delete;
  Mk900& operator=(const Mk900&) = delete;

  const Mk900Options& options() const;
  // The still-image interface path of this unit:
  // \\?\usb#vid_<vendor>&pid_<product>#<serial lower case>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}
  std::string interface_path() const override;
  platform::UsbDeviceDescriptor descriptor() const override;
  bool plugged() const override;

  // Opens the device; null when unplugged. The pid tags the handle's commands in the log.
  std::unique_ptr<DeviceHandle> open();
  std::unique_ptr<DeviceHandle> open(uint32_t client_pid) override;

  // The control interface as text, one command per call ("press 2 long",
  // "unplug", "log", ...); returns the reply text. "help" lists the commands.
  // Used by the control socket and by `mk900-devsim ctl`.
  std::string control(std::string_view command_line) override;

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
  std::vector<BYTE> nvm_bytes() const;               // the whole NVM (the profile's size)
  void set_nvm_ignores_writes(bool ignore);          // NVM writes answered GOOD but not kept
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
  // `count` sheets in the tray, each `length` long (1/300 inch; 0: as long as
  // the scan window). A feeder SCAN takes the next sheet; the media check
  // reports paper while sheets remain.
  bool load_sheets(uint32_t count, uint32_t length = 0);
  // The whole raw calibration data READ 0x71 delivers for the current raw-data
  // format of a unit with the shading statistics' pattern (rows of three lines).
  std::vector<BYTE> raw_calibration_data() const;
  // New device connections turned away as at the server's limit ("connections
  // refuse"), or taken again.
  bool refuses_connections() const override;
  void set_refuse_connections(bool refuse);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
