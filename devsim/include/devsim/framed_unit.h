// The emulated family-3 multifunction unit: a device model that speaks the
// family's framed protocol (64-byte command block "#VELT123", 32-byte status
// block "VELT", data phase, 32-byte data status; all integers little-endian)
// and describes itself with tagged record streams (DeviceInformation, the
// DeviceCapability flag bytes, the NVRAM stream kept in the state folder).
// It keeps its own definitions of the frames, codes and records, so that the
// driver and the unit check each other.
//
// Transactions of different opens run one whole transaction at a time, from
// a complete command block to its last status block.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/device_model.h"
#include "devsim/profile_table.h"
#include "platform/types.h"

namespace devsim {

struct FramedUnitOptions {
  uint16_t vendor_id = 0x1E5A;
  uint16_t product_id = 0x2300;
  std::string model = "Corvane V30";
  std::string serial = "V30-0001";
  std::filesystem::path state_dir;  // where the unit keeps its NVRAM stream; memory only when empty
  std::chrono::milliseconds warm_up{0};
  // What lies on the flatbed and what the feeder's sheets show (a PNG at 300 dpi).
  PageKind page = PageKind::chart;
  std::filesystem::path page_png;
};

// Faults of the framed unit. A fault matches transactions by function (and
// parameter); it fires at the nth match and retires, or on every match.
enum class FramedFaultKind {
  status,       // the status block carries `value` (below 2000 the data phase still comes)
  data_status,  // the data status block carries `value`
  bad_id,       // the status block's identifier is not "VELT"
  bad_check,    // the status block's check code is not the command's
  oversize,     // the status block announces `value` bytes, whatever was asked
  status_read,  // the status block is not delivered: the host's read fails
  cdb_write,    // the command block's write fails; the command is dropped
  stall,        // nothing comes back until the host cancels or closes
  unplug,       // the unit is removed when the command arrives
  eop_zero,     // the page ends here: status 3 with no data
  short_data,   // a read's data phase (and its size in the status block) stops after `value` bytes
  short_clear,  // as short_data, and the data status says "good, clear" (1)
  bare_status,  // the status block carries `value` and no data phase follows (what it had is lost)
};

struct FramedFault {
  FramedFaultKind kind = FramedFaultKind::status;
  uint64_t value = 0;
  std::optional<uint16_t> function;
  std::optional<uint16_t> parameter;
  uint32_t nth = 1;
  bool every = false;
};

// Parses the control form: "<kind> [<value>] [at <function>[:<parameter>]]
// [nth <n>] [every]", function and parameter in hex, values in decimal.
std::optional<FramedFault> parse_framed_fault(std::string_view text, std::string& error);
std::string describe_framed_fault(const FramedFault& fault);

// One transaction as the unit saw it.
struct FramedTransaction {
  uint64_t sequence = 0;
  uint64_t handle = 0;
  uint32_t client_pid = 0;
  uint16_t function = 0;
  uint16_t parameter = 0;
  uint64_t length = 0;     // the command block's data length
  uint64_t data_size = 0;  // the status block's
  uint32_t check_code = 0;
  uint32_t status = 0;
  std::optional<uint32_t> data_status;
  std::vector<BYTE> data_out;  // what the host sent in the data phase
  std::string fault;           // the fault that fired
  std::string note;
};

enum class FramedLamp { off, on, warming };

// A flash area of the multifunction unit: its record (function 0x1007) and
// its content from `address` on.
struct FramedFlashArea {
  uint32_t type = 0;
  uint32_t address = 0;
  uint32_t total = 0;
  uint32_t used = 0;
  BYTE flag = 0;
  std::vector<BYTE> content;  // total bytes
};

// What the unit keeps of the multifunction services, for tests to look at.
struct FramedServiceRecord {
  std::vector<BYTE> raw_parameters;
  std::vector<BYTE> raw_flash;
  std::optional<uint32_t> backup_finished;
  std::vector<BYTE> app_list;
  bool app_key_accepted = false;
  std::map<uint16_t, std::vector<BYTE>> fax;
  uint32_t finishes = 0;
  bool reserved = false;
};

class FramedUnit final : public DeviceModel {
 public:
  explicit FramedUnit(FramedUnitOptions options);
  ~FramedUnit() override;

  const FramedUnitOptions& options() const;

  // DeviceModel
  std::string interface_path() const override;
  platform::UsbDeviceDescriptor descriptor() const override;
  bool plugged() const override;
  std::unique_ptr<DeviceHandle> open(uint32_t client_pid) override;
  std::string control(std::string_view command_line) override;
  bool refuses_connections() const override;

  // Typed controls for in-process tests (the text control's commands).
  void unplug();
  void plug();
  void add_fault(const FramedFault& fault);
  void clear_faults();
  std::vector<FramedTransaction> command_log() const;
  void clear_log();
  // A record of a stream: replaced in place, or appended when the tag is new.
  // The values are the elements (text: the bytes of the first).
  bool set_device_info(uint32_t tag, uint32_t type, std::span<const uint64_t> values);
  bool set_device_info_text(uint32_t tag, std::string_view text);
  void remove_device_info(uint32_t tag);
  void clear_device_info();
  // The length the unit announces for its DeviceInformation stream in place
  // of the stream's own (none: the stream's).
  void announce_device_info_length(std::optional<uint64_t> length);
  std::vector<BYTE> device_info() const;
  void set_capability(std::vector<BYTE> bytes);
  bool set_nvram(uint32_t tag, uint32_t type, std::span<const uint64_t> values);
  bool set_nvram_text(uint32_t tag, std::string_view text);
  void remove_nvram(uint32_t tag);
  // The length the unit announces for its NVRAM stream in place of the
  // stream's own (none: the stream's).
  void announce_nvram_length(std::optional<uint64_t> length);
  std::vector<BYTE> nvram() const;
  FramedLamp lamp() const;
  void set_lamp(FramedLamp lamp);
  void set_warm_up(std::chrono::milliseconds warm_up);
  // The feeder's tray: endless sheets or none, or `count` sheets of `length`
  // (1/300 inch; 0: the window's length). A feeder SCAN takes the next sheet.
  void set_paper(bool loaded);
  void load_sheets(uint32_t count, uint32_t length);
  // What lies on the flatbed (and on the sheets) from the next SCAN on;
  // false when a PNG cannot be read.
  bool set_page(PageKind kind, const std::filesystem::path& png = {});
  // The multifunction services: the raw format (nineteen 16-bit fields), the
  // flash areas (and an area count announced in place of theirs), the backup
  // file, the panel's six values; what the host left with the unit.
  void set_raw_format(const std::array<uint16_t, 19>& format);
  void add_flash_area(FramedFlashArea area);
  void announce_flash_area_count(std::optional<uint32_t> count);
  std::vector<FramedFlashArea> flash_areas() const;
  void set_backup(uint32_t type, std::vector<BYTE> data);
  void set_panel(const std::array<uint32_t, 6>& values);
  FramedServiceRecord services() const;
  // The last window (64 bytes) and gamma table of a channel the host sent.
  std::vector<BYTE> window() const;
  std::vector<BYTE> gamma(uint16_t channel) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace devsim
