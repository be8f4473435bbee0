// The framed unit's functions, its records as built and its faults' matching.
#include <algorithm>
#include <array>

#include "framed_state.h"
#include "nvm_store.h"
#include "platform/byte_order.h"

namespace devsim {
namespace {

namespace fn {
// Function codes dispatched by run and take_data; codes not listed here go to the service
// handlers.
constexpr uint16_t kReady = 0x0000;
constexpr uint16_t kReserveScanner = 0x0016;
constexpr uint16_t kReleaseScanner = 0x0017;
constexpr uint16_t kReserveMultifunction = 0x0018;
constexpr uint16_t kReleaseMultifunction = 0x0019;
constexpr uint16_t kReleaseExtra = 0x001A;
constexpr uint16_t kScan = 0x001B;
constexpr uint16_t kWindow = 0x0024;
constexpr uint16_t kGamma = 0x0025;
constexpr uint16_t kLamp = 0x0026;
constexpr uint16_t kImage = 0x1000;
constexpr uint16_t kWriteNvram = 0x0050;
constexpr uint16_t kDeviceInformation = 0x1001;
constexpr uint16_t kDeviceCapability = 0x1002;
constexpr uint16_t kLampStatus = 0x1003;
constexpr uint16_t kMediaCheck = 0x1004;
constexpr uint16_t kNvram = 0x1050;
}  // namespace fn

// A window must bring at least 64 bytes, and run accepts at most 64.
constexpr size_t kWindowSize = 64;
constexpr unsigned kPngDpi = 300;
// Handed to make_page, together with the 300 dpi used for PNG pages.
constexpr std::array<BYTE, 3> kWhite{255, 255, 255};
constexpr size_t kMediaSize = 16;
constexpr size_t kMaxGammaTable = 65536;
// Parameter 1 on a stream read asks for the stream's length, not its bytes.
constexpr uint16_t kParamLength = 1;

// DeviceInformation tags the unit checks a window against.
constexpr uint32_t kTagXResolution = 7;
constexpr uint32_t kTagYResolution = 8;
constexpr uint32_t kTagScanSource = 9;
constexpr uint32_t kTagScanMode = 10;

// A stream or block read: its 8-byte length (parameter 1) or the data.
void sized_read(std::span<const BYTE> data, std::optional<uint64_t> announced, uint16_t parameter, uint64_t length,
                FramedReply& reply) {
  // Parameter 1 returns eight little-endian bytes: the announced length if one is set, else the
  // real size. Other parameters get the data cut to length, so a 300-byte stream read with length
  // 100 gives its first 100 bytes.
  if (parameter == kParamLength) {
    reply.data_in.resize(8);
    platform::store_le64(reply.data_in.data(), announced.value_or(data.size()));
  } else {
    reply.data_in.assign(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(data.size(), length)));
  }
}

// Whether `value` is one of the settings a record offers (an array's
// elements, a range's steps); a missing record offers everything.
bool offers(const std::vector<tags::Record>& stream, uint32_t tag, uint64_t value) {
  // A tag with no record limits nothing.
  const tags::Record* record = tags::find(stream, tag);
  if (record == nullptr) return true;
  const std::vector<uint64_t> e = tags::elements(*record);
  if (tags::is_range(record->type) && e.size() == 3) {
    // A range record holds low, high and step. With 75, 600, 25, the value 300 passes since (300 -
    // 75) % 25 = 0, while 310 fails; a step of 0 allows any value inside the range.
    return value >= e[0] && value <= e[1] && (e[2] == 0 || (value - e[0]) % e[2] == 0);
  }
  // Any other record offers exactly its elements.
  return std::find(e.begin(), e.end(), value) != e.end();
}

// Reads the window's 16-bit little-endian x and y resolution at offsets 0 and 2, the source at 24
// and the mode at 26, and tests them against the device information. The caller must supply at
// least 28 bytes. An empty result means the window is accepted; otherwise the result is the first
// refusal.
std::string check_window(const std::vector<tags::Record>& info, std::span<const BYTE> w) {
  const uint16_t xres = platform::load_le16(w.data());
  const uint16_t yres = platform::load_le16(w.data() + 2);
  const uint16_t source = platform::load_le16(w.data() + 24);
  const uint16_t mode = platform::load_le16(w.data() + 26);
  // Colour-filter greys (1-3) are grey scans.
  const uint64_t device_mode = mode >= 1 && mode <= 3 ? 4 : mode;
  if (!offers(info, kTagXResolution, xres)) return "x resolution " + std::to_string(xres) + " not offered";
  if (!offers(info, kTagYResolution, yres)) return "y resolution " + std::to_string(yres) + " not offered";
  if (!offers(info, kTagScanSource, source)) return "source " + std::to_string(source) + " not offered";
  // So mode 2 passes a mode record of 0, 4, 5, while a refusal message still names the window's
  // own mode.
  if (!offers(info, kTagScanMode, device_mode)) return "mode " + std::to_string(mode) + " not offered";
  return {};
}

bool fault_matches(const FramedFault& f, uint16_t function, uint16_t parameter) {
  // An unset function or parameter matches any value.
  return (!f.function || *f.function == function) && (!f.parameter || *f.parameter == parameter);
}

std::vector<uint64_t> samples(size_t count, uint64_t base) {
  std::vector<uint64_t> v(count);
  // Steps of 16 from base: a count of 16 from base 0x100 gives 0x100 to 0x1F0.
  for (size_t i = 0; i < count; ++i) v[i] = base + 16 * i;
  return v;
}

}  // namespace

// Builds the default device information stream. Tags 7 to 10 are what check_window tests a window
// against; for example, y resolutions run from 75 to 600 in steps of 25.
std::vector<tags::Record> framed_device_info(const FramedUnitOptions& o) {
  // Every reader path of the driver runs: texts, arrays of every width
  // (102-109), ranges (302-305) and scalars of every width.
  std::vector<tags::Record> s;
  auto add = [&](uint32_t tag, uint32_t type, std::initializer_list<uint64_t> v) {
    // make's result is used directly, so each value list here has to make a valid record of its
    // type.
    s.push_back(*tags::make(tag, type, std::span<const uint64_t>(v.begin(), v.size())));
  };
  s.push_back(tags::text(1, "CORVEX"));
  s.push_back(tags::text(2, o.model));
  s.push_back(tags::text(3, "Corvane V"));
  s.push_back(tags::text(5, "1.02"));
  add(6, 6, {3});
  add(7, 103, {75, 150, 200, 300, 600});
  add(8, 304, {75, 600, 25});
  add(9, 102, {0, 1, 3});
  add(34, 2, {1});  // one-pass duplex, delivered line by line
  add(10, 106, {0, 4, 5});
  add(11, 3, {8});
  add(12, 4, {8});
  add(13, 2, {32});
  add(14, 7, {1});
  add(15, 302, {0, 2, 1});
  add(16, 305, {0, 2550, 1});
  add(17, 104, {3508});
  add(18, 108, {2550});
  add(19, 109, {4200});
  add(20, 8, {65024});
  add(22, 5, {600});
  add(23, 9, {600});
  add(24, 107, {75, 600});
  add(25, 105, {75, 600});
  add(32, 303, {75, 600, 25});
  add(33, 303, {75, 600, 25});
  return s;
}

std::vector<BYTE> framed_capability() { return {0x21, 0x01}; }

// Builds the default NVRAM stream, which stays in use unless the state file holds records.
std::vector<tags::Record> framed_nvram(const FramedUnitOptions& o) {
  std::vector<tags::Record> s;
  auto add = [&](uint32_t tag, uint32_t type, const std::vector<uint64_t>& v) {
    s.push_back(*tags::make(tag, type, v));
  };
  s.push_back(tags::text(0x10001, o.serial, 24));
  s.push_back(tags::text(0x10002, o.model, 16));
  s.push_back(tags::text(0x10003, "V30-MFP", 16));
  // Counters 1 to 7 go to tags 0x10004 to 0x1000A, and edge offsets 1 to 6 to tags 0x1000B to
  // 0x10010.
  for (uint32_t t = 0x10004; t <= 0x1000A; ++t) add(t, 4, {t - 0x10003});  // usage counters
  for (uint32_t t = 0x1000B; t <= 0x10010; ++t) add(t, 3, {t - 0x1000A});  // edge offsets
  add(0x10011, 4, {900});                                                  // power-saving time, seconds
  const uint64_t dates[] = {2026, 3, 14, 2026, 4, 1};
  for (uint32_t i = 0; i < 6; ++i) add(0x10012 + i, 3, {dates[i]});
  // Five calibration groups of twelve: densities, pre-gamma samples and
  // their standards per channel.
  for (uint32_t group : {0x10018u, 0x1002Du, 0x10039u, 0x10045u, 0x10051u}) {
    // For each channel c, the density goes to group + c, the samples to group + 4 + c and the
    // standards to group + 8 + c, so each group fills twelve tags.
    for (uint32_t c = 0; c < 4; ++c) {
      add(group + c, 3, {200 + c});
      add(group + 4 + c, 107, samples(16, 0x100 * (c + 1)));
      add(group + 8 + c, 107, samples(16, 0x80 * (c + 1)));
    }
    // Tags 0x10024 to 0x1002C fill the gap between the end of the first group and the start of the
    // second.
    if (group == 0x10018u) {
      s.push_back(tags::text(0x10024, "Corvex", 16));
      s.push_back(tags::text(0x10025, std::string("\x00\x1E\x5A\x23\x00\x01", 6)));
      s.push_back(tags::text(0x10026, "corvane-v30", 32));
      for (uint32_t t = 0x10027; t <= 0x1002C; ++t) s.push_back(tags::text(t, "Corvane", 32));
    }
  }
  // Within a group, tags are added out of order (group, +4, +8, +1, and so on), so this sort gives
  // the stream its tag order.
  std::sort(s.begin(), s.end(), [](const tags::Record& a, const tags::Record& b) { return a.tag < b.tag; });
  return s;
}

FramedUnit::State::State(FramedUnitOptions o)
    : options(std::move(o)),
      device_info(framed_device_info(options)),
      capability(framed_capability()),
      nvram_file(unit_state_file(options.state_dir, "framed-", options.serial, ".nvram")),
      warm_up(options.warm_up) {
  std::string error;
  // A page that cannot be made, for example an unreadable PNG, falls back to the chart, and the
  // error text is dropped.
  page_source = make_page(options.page, options.page_png, kPngDpi, kWhite, error);
  if (!page_source) page_source = make_chart_page();
  nvram = framed_nvram(options);
  // A saved stream that parses to no records leaves the built-in NVRAM in place.
  if (const auto kept = read_state_file(nvram_file)) {
    std::vector<tags::Record> loaded = tags::parse(*kept);
    if (!loaded.empty()) nvram = std::move(loaded);
  }
}

// Writes the NVRAM stream to the same file the constructor reads.
void FramedUnit::State::save_nvram() { write_state_file(nvram_file, tags::layout(nvram), "NVRAM stream"); }

// Walks the armed faults in order and fires the first one whose match count reaches nth; every
// match is counted, whether it fires or not. With nth 3, the third matching transaction fires. A
// one-shot fault is then removed, while an every fault fires again on each later match.
std::optional<FramedFault> FramedUnit::State::arrive(uint16_t function, uint16_t parameter) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!fault_matches(it->fault, function, parameter)) continue;
    ++it->matches;
    if (it->matches < it->fault.nth) continue;
    FramedFault fired = it->fault;
    if (!fired.every) faults.erase(it);
    return fired;
  }
  return std::nullopt;
}

FramedTransaction& FramedUnit::State::record(uint64_t handle, uint32_t pid) {
  constexpr size_t kLogMax = 4096;
  // The log keeps the last 4096 transactions, and sequence numbers keep counting past the dropped
  // ones.
  if (log.size() >= kLogMax) log.pop_front();
  FramedTransaction& t = log.emplace_back();
  t.sequence = next_sequence++;
  t.handle = handle;
  t.client_pid = pid;
  return t;
}

FramedLamp FramedUnit::State::lamp_now() {
  // Warming becomes on here, when the lamp is read at or after warm_until.
  if (lamp == FramedLamp::warming && Clock::now() >= warm_until) lamp = FramedLamp::on;
  return lamp;
}

void FramedUnit::State::unplug_locked() {
  plugged = false;
  // Bumping generation, clearing turn and waking every waiter on wake lets blocked threads find
  // plugged false.
  ++generation;
  turn = 0;
  wake.notify_all();
}

// Runs a function's command phase. Functions that take data report through data_size how much they
// will accept, capped per function, while read functions fill data_in.
FramedReply FramedUnit::State::run(uint16_t function, uint16_t parameter, uint64_t length) {
  FramedReply reply;
  switch (function) {
    case fn::kReady:
    case fn::kReserveScanner:
    case fn::kReleaseScanner:
    case fn::kReserveMultifunction:
    case fn::kReleaseMultifunction:
    case fn::kReleaseExtra: break;
    case fn::kScan:
      reply = scan();
      reply.note += ", scan parameter " + std::to_string(parameter);
      break;
    case fn::kImage: reply = read_image(length); break;
    case fn::kWindow: reply.data_size = std::min<uint64_t>(length, kWindowSize); break;
    case fn::kGamma: reply.data_size = std::min<uint64_t>(length, kMaxGammaTable); break;
    case fn::kLamp: reply.data_size = std::min<uint64_t>(length, 1); break;
    // NVRAM writes accept whatever length was asked for.
    case fn::kWriteNvram: reply.data_size = length; break;
    case fn::kDeviceInformation: {
      const std::vector<BYTE> stream = tags::layout(device_info);
      sized_read(stream, announced_info_length, parameter, length, reply);
      break;
    }
    case fn::kDeviceCapability: sized_read(capability, std::nullopt, parameter, length, reply); break;
    case fn::kNvram: {
      const std::vector<BYTE> stream = tags::layout(nvram);
      sized_read(stream, announced_nvram_length, parameter, length, reply);
      break;
    }
    case fn::kLampStatus:
      // One byte holding the lamp's value, or nothing when no bytes were asked for.
      if (length > 0) reply.data_in.assign(1, static_cast<BYTE>(lamp_now()));
      break;
    case fn::kMediaCheck:
      // Up to 16 zero bytes; the first is 1 when the tray has paper.
      reply.data_in.assign(std::min<uint64_t>(length, kMediaSize), 0);
      if (!reply.data_in.empty()) reply.data_in[0] = tray.has_paper() ? 1 : 0;
      break;
    default:
      if (run_service(function, parameter, length, reply)) break;
      // Codes that the service handler does not take end with the unknown-function status.
      reply.status = framed::kUnknownFunction;
      reply.note = "unknown function";
      break;
  }
  // For read functions, data_size becomes the count of bytes actually returned, replacing any
  // value set above.
  if (function >= framed::kFirstRead) reply.data_size = reply.data_in.size();
  return reply;
}

// Takes a function's data-out and returns its status, 0 when accepted; note explains a refusal or
// says what was taken.
uint32_t FramedUnit::State::take_data(uint16_t function, uint16_t parameter, std::span<const BYTE> data,
                                      std::string& note) {
  switch (function) {
    case fn::kWindow:
      // Checked before check_window, which reads up to offset 27.
      if (data.size() < kWindowSize) {
        note = "window shorter than 64 bytes";
        return framed::kWindowRefused;
      }
      note = check_window(device_info, data);
      if (!note.empty()) return framed::kWindowRefused;
      // The window is kept only once accepted, so a refused window leaves the previous one in
      // place.
      window.assign(data.begin(), data.end());
      return 0;
    case fn::kGamma:
      // Each parameter value keeps its own gamma table, replaced by the next one sent.
      gamma[parameter].assign(data.begin(), data.end());
      note = "gamma channel " + std::to_string(parameter);
      return 0;
    case fn::kLamp:
      if (!data.empty() && data[0] != 0) {
        // Switching on a lamp that is already on or warming does not restart the warm-up; a zero
        // warm-up turns it straight on.
        if (lamp_now() == FramedLamp::off) {
          lamp = warm_up.count() > 0 ? FramedLamp::warming : FramedLamp::on;
          warm_until = Clock::now() + warm_up;
        }
      } else {
        // Empty data or a zero first byte turns the lamp off.
        lamp = FramedLamp::off;
      }
      return 0;
    case fn::kWriteNvram: return write_nvram(data, note);
    default: {
      // Service data starts with status 0, which take_service_data may change.
      uint32_t status = 0;
      take_service_data(function, parameter, data, note, status);
      return status;
    }
  }
}

}  // namespace devsim
