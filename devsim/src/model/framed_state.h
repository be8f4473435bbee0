// The state of one framed unit, shared by the unit and its opens, and the
// execution of its functions. Everything here is guarded by `mutex`; `wake`
// wakes every blocked read of every open (a new answer, a cancel, unplug).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devsim/framed_unit.h"
#include "framed_image.h"
#include "page_source.h"
#include "sheet_tray.h"
#include "tag_stream.h"

namespace devsim::framed {

// The unit's own view of the frames (little-endian).
inline constexpr size_t kCommandBlock = 64;
inline constexpr size_t kStatusBlock = 32;
inline constexpr std::string_view kCommandId = "#VELT123";
inline constexpr std::string_view kStatusId = "VELT";
inline constexpr uint16_t kFirstRead = 0x1000;
inline constexpr uint32_t kDeviceError = 2000;
inline constexpr uint32_t kBadSignature = 2001;
inline constexpr uint32_t kUnknownFunction = 2003;
inline constexpr uint32_t kWindowRefused = 2010;
inline constexpr uint32_t kNoPage = 2011;         // an image READ without a page in progress
inline constexpr uint32_t kNoPaper = 2013;        // a feeder SCAN with the tray empty
inline constexpr uint32_t kStreamRefused = 2014;  // a written record stream does not walk cleanly
inline constexpr uint32_t kUnitReserved = 2015;   // a reserve while reserved, a flash write without one
inline constexpr uint32_t kWrongKey = 2016;       // an application-list key the unit does not expect
inline constexpr uint32_t kNoFaxBoard = 2017;     // fax data for a unit without a fax board
inline constexpr uint32_t kGoodClear = 1;         // good; the host clears its error code
inline constexpr uint32_t kEndOfPage = 3;

}  // namespace devsim::framed

namespace devsim {

// The multifunction services' state.
struct FramedServices {
  std::vector<BYTE> raw_parameters;  // the last raw-scan block (0x0027)
  std::array<uint16_t, 19> raw_format{};
  std::map<uint16_t, uint64_t> raw_position;  // how far each parameter's raw data was read
  std::vector<BYTE> raw_flash;                // the last raw flash data (0x0028)
  std::vector<FramedFlashArea> areas;
  std::optional<uint32_t> announced_area_count;
  uint32_t flash_address = 0;
  bool reserved = false;
  uint32_t backup_type = 0;
  std::vector<BYTE> backup;
  std::optional<uint32_t> backup_finished;
  std::array<uint32_t, 6> panel{};
  std::vector<BYTE> app_list;
  bool app_key_accepted = false;
  std::map<uint16_t, std::vector<BYTE>> fax;
  uint32_t finishes = 0;
};

// What one transaction hands back: the status block's status and data size,
// the bytes of a data-in phase, or the size of the data-out phase to take.
struct FramedReply {
  uint32_t status = 0;
  uint64_t data_size = 0;
  std::vector<BYTE> data_in;
  std::string note;
};

struct FramedUnit::State {
  using Clock = std::chrono::steady_clock;
  struct Armed {
    FramedFault fault;
    uint32_t matches = 0;
  };

  explicit State(FramedUnitOptions o);

  // Under `mutex`:
  bool alive(uint64_t handle_generation) const { return plugged && handle_generation == generation; }
  std::optional<FramedFault> arrive(uint16_t function, uint16_t parameter);
  // Runs a function whose command block arrived (the data-out phase, if any,
  // comes to take_data).
  FramedReply run(uint16_t function, uint16_t parameter, uint64_t length);
  // The data-out phase of `function`: the data status it ends with.
  uint32_t take_data(uint16_t function, uint16_t parameter, std::span<const BYTE> data, std::string& note);
  // The image path (framed_image.cpp): a SCAN starts the next page, an image
  // READ of `length` bytes takes the page's next bytes, and the end of a page
  // without data (the eop-zero fault).
  FramedReply scan();
  // The whole NVRAM stream from the host (framed_nvram.cpp): it replaces the
  // stored one when its records walk cleanly to its end.
  uint32_t write_nvram(std::span<const BYTE> data, std::string& note);
  // The multifunction services (framed_services.cpp): raw-scan parameters and
  // format, raw flash data, flash areas, backup, panel, application list, fax
  // board, finish. false when `function` is not one of them.
  bool run_service(uint16_t function, uint16_t parameter, uint64_t length, FramedReply& reply);
  bool take_service_data(uint16_t function, uint16_t parameter, std::span<const BYTE> data, std::string& note,
                         uint32_t& status);
  FramedReply read_image(uint64_t length);
  FramedReply end_page_empty();
  FramedTransaction& record(uint64_t handle, uint32_t pid);
  FramedLamp lamp_now();
  void unplug_locked();
  void save_nvram();

  const FramedUnitOptions options;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool plugged = true;
  uint64_t generation = 1;
  uint64_t next_handle = 1;
  uint64_t turn = 0;  // the open inside a transaction; 0 = none
  std::atomic<bool> refuse_connections{false};

  std::vector<tags::Record> device_info;
  std::optional<uint64_t> announced_info_length;
  std::vector<BYTE> capability;
  std::vector<tags::Record> nvram;
  std::optional<uint64_t> announced_nvram_length;
  FramedServices services;
  std::filesystem::path nvram_file;

  FramedLamp lamp = FramedLamp::on;
  Clock::time_point warm_until;
  std::chrono::milliseconds warm_up;
  SheetTray tray;
  std::shared_ptr<const PageSource> page_source;
  FramedPage page;
  std::vector<BYTE> window;
  std::map<uint16_t, std::vector<BYTE>> gamma;

  std::vector<Armed> faults;
  std::deque<FramedTransaction> log;
  uint64_t next_sequence = 1;
};

// The unit's records as it leaves the factory.
std::vector<tags::Record> framed_device_info(const FramedUnitOptions& options);
std::vector<BYTE> framed_capability();
std::vector<tags::Record> framed_nvram(const FramedUnitOptions& options);

std::string run_framed_control(FramedUnit& unit, FramedUnit::State& state, std::string_view command_line);
std::string framed_log_line(const FramedTransaction& t);

}  // namespace devsim
