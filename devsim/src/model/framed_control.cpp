// The framed unit's text control interface and the text form of its faults.
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framed_state.h"
#include "text_args.h"

namespace devsim {
namespace {

using Words = std::vector<std::string_view>;

// The reply to help and to an empty line. It lists what run_framed_control accepts, so a new
// command needs a line here too.
constexpr std::string_view kHelp =
    "help                          this list\n"
    "status                        plug state, lamp, paper, stream sizes, faults\n"
    "log [clear]                   the transaction log, one transaction a line\n"
    "fault <kind> ...              add a fault: status <n>, data-status <n>, bad-id, bad-check,\n"
    "                              oversize <bytes>, status-read, cdb-write, stall, unplug, eop-zero,\n"
    "                              short <bytes>, short-clear <bytes> (data status 1),\n"
    "                              bare-status <n> (no data phase);\n"
    "                              then [at <function>[:<parameter>]] [nth <n>] [every] (hex)\n"
    "faults [clear]                list or remove the faults\n"
    "unplug | plug                 remove or attach the unit\n"
    "lamp [off|on|warming]         show or set the lamp\n"
    "warmup <ms>                   lamp warm-up time\n"
    "paper loaded|empty            endless sheets in the feeder's tray, or none\n"
    "paper sheets <n> [<length>]   n sheets of length 1/300 inch (0: the window's)\n"
    "page chart|pattern|png <file> what lies on the flatbed and the sheets (PNG at 300 dpi)\n"
    "devinfo set <tag> <type> <values...>   a DeviceInformation record (decimal; type 1: the text)\n"
    "devinfo remove <tag> | empty  remove one record or all\n"
    "devinfo length <n>|stream     announce a stream length the unit does not hold, or its own\n"
    "capability <hex...>           the DeviceCapability bytes\n"
    "nvram set <tag> <type> <values...>     an NVRAM record (tag in hex, values decimal; type 1: the text)\n"
    "nvram remove <tag>            remove an NVRAM record (tag in hex)\n"
    "nvram length <n>|stream       announce an NVRAM length the unit does not hold, or its own\n"
    "connections refuse|accept     turn new connections away as at the limit, or take them\n"
    "rawformat <19 values>         the raw format (function 0x1005), decimal\n"
    "flash area <type> <address> <total> <used> <flag>   add a flash area (decimal)\n"
    "flash count <n>|areas         announce an area count the unit does not hold, or its own\n"
    "backup copy|print <size>      the backup file (bytes counting up from 0)\n"
    "panel <v1> ... <v6>           the panel's six values\n";

// Refusals carry this prefix, while accepted changes answer "ok".
std::string error(std::string_view text) { return "error: " + std::string(text); }

// Links a fault kind to its word in the fault command and says whether a decimal value must follow
// that word.
struct KindName {
  FramedFaultKind kind;
  std::string_view name;
  bool takes_value;
};
// Both parsing and describing walk this table, so a kind missing from it can be neither armed by
// text nor shown by name.
constexpr std::array<KindName, 13> kKinds{{
    {FramedFaultKind::status, "status", true},
    {FramedFaultKind::data_status, "data-status", true},
    {FramedFaultKind::bad_id, "bad-id", false},
    {FramedFaultKind::bad_check, "bad-check", false},
    {FramedFaultKind::oversize, "oversize", true},
    {FramedFaultKind::status_read, "status-read", false},
    {FramedFaultKind::cdb_write, "cdb-write", false},
    {FramedFaultKind::stall, "stall", false},
    {FramedFaultKind::unplug, "unplug", false},
    {FramedFaultKind::eop_zero, "eop-zero", false},
    {FramedFaultKind::short_data, "short", true},
    {FramedFaultKind::short_clear, "short-clear", true},
    {FramedFaultKind::bare_status, "bare-status", true},
}};

// A 16-bit code in hex: padded to four digits in the log, as written in a
// fault's form.
std::string hex16(unsigned v, bool padded) {
  // The value is masked to 16 bits, so at most four digits plus the terminator go into the buffer.
  char buf[8];
  std::snprintf(buf, sizeof buf, padded ? "%04X" : "%X", v & 0xFFFF);
  return buf;
}

// "set <tag> <type> <values...>" of a stream; the tag in `tag_base`.
std::string set_record(const Words& w, bool hex_tag,
                       const std::function<bool(uint32_t, uint32_t, std::span<const uint64_t>)>& set_values,
                       const std::function<void(uint32_t, std::string_view)>& set_text) {
  // w[0] is the command and w[1] is "set", so a tag, a type and at least one value make five
  // words.
  if (w.size() < 5) return error("set <tag> <type> <values...>");
  // The NVRAM command gives tags in hex; the device information command gives them in decimal.
  const auto tag = hex_tag ? text::parse_hex(w[2], 0xFFFFFFFF) : text::parse_dec(w[2], 0xFFFFFFFF);
  const auto type = text::parse_dec(w[3], 0xFFFFFFFF);
  if (!tag || !type) return error("set: bad tag or type");
  // Type 1 is text: the words from w[4] on are rejoined with one space each, so "nvram set 10002 1
  // front desk" stores "front desk".
  if (*type == 1) {
    std::string joined;
    for (size_t i = 4; i < w.size(); ++i) joined.append(i > 4 ? " " : "").append(w[i]);
    set_text(static_cast<uint32_t>(*tag), joined);
    return "ok";
  }
  // Any other type takes decimal values of up to 64 bits. Whether their count makes a record of
  // that type is decided by set_values, and a refusal from it becomes the error below.
  std::vector<uint64_t> values;
  for (size_t i = 4; i < w.size(); ++i) {
    const auto v = text::parse_dec(w[i], UINT64_MAX);
    if (!v) return error("set: values are decimal numbers");
    values.push_back(*v);
  }
  if (!set_values(static_cast<uint32_t>(*tag), static_cast<uint32_t>(*type), values)) {
    return error("set: that many values do not make a record of that type");
  }
  return "ok";
}

// Handles the devinfo subcommands, with tags in decimal.
std::string devinfo_command(FramedUnit& unit, const Words& w) {
  if (w.size() >= 2 && w[1] == "set") {
    return set_record(
        w, false,
        [&](uint32_t tag, uint32_t type, std::span<const uint64_t> v) { return unit.set_device_info(tag, type, v); },
        [&](uint32_t tag, std::string_view t) { unit.set_device_info_text(tag, t); });
  }
  if (w.size() == 3 && w[1] == "remove") {
    const auto tag = text::parse_dec(w[2], 0xFFFFFFFF);
    if (!tag) return error("devinfo remove <tag>");
    unit.remove_device_info(static_cast<uint32_t>(*tag));
    return "ok";
  }
  if (w.size() == 2 && w[1] == "empty") {
    unit.clear_device_info();
    return "ok";
  }
  if (w.size() == 3 && w[1] == "length") {
    // "stream" clears any announced length, so a length read reports the stream's own size again;
    // a number makes that read report the number instead.
    if (w[2] == "stream") {
      unit.announce_device_info_length(std::nullopt);
      return "ok";
    }
    const auto n = text::parse_dec(w[2], UINT64_MAX);
    if (!n) return error("devinfo length <n>|stream");
    unit.announce_device_info_length(*n);
    return "ok";
  }
  return error("devinfo set <tag> <type> <values...> | remove <tag> | empty | length <n>|stream");
}

// Works like devinfo_command, but with tags in hex and without the empty subcommand.
std::string nvram_command(FramedUnit& unit, const Words& w) {
  if (w.size() >= 2 && w[1] == "set") {
    return set_record(
        w, true, [&](uint32_t tag, uint32_t type, std::span<const uint64_t> v) { return unit.set_nvram(tag, type, v); },
        [&](uint32_t tag, std::string_view t) { unit.set_nvram_text(tag, t); });
  }
  if (w.size() == 3 && w[1] == "remove") {
    const auto tag = text::parse_hex(w[2], 0xFFFFFFFF);
    if (!tag) return error("nvram remove <tag in hex>");
    unit.remove_nvram(static_cast<uint32_t>(*tag));
    return "ok";
  }
  if (w.size() == 3 && w[1] == "length") {
    // "stream" yields a null length, which announce_nvram_length takes as clearing the announced
    // value.
    const auto n = w[2] == "stream" ? std::optional<uint64_t>() : text::parse_dec(w[2], UINT64_MAX);
    if (w[2] != "stream" && !n) return error("nvram length <n>|stream");
    unit.announce_nvram_length(n);
    return "ok";
  }
  return error("nvram set <tag> <type> <values...> | remove <tag> | length <n>|stream");
}

// Decimal numbers of words[first...], none when one is not.
std::optional<std::vector<uint64_t>> numbers(const Words& w, size_t first) {
  // Each value may be up to 32 bits. When there are no words after first, the list comes back
  // empty, and callers refuse it by its count.
  std::vector<uint64_t> out;
  for (size_t i = first; i < w.size(); ++i) {
    const auto v = text::parse_dec(w[i], 0xFFFFFFFF);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// Reached only for rawformat, flash, backup and panel; each form checks its own word count.
std::string service_command(FramedUnit& unit, const Words& w) {
  const std::string_view c = w[0];
  if (c == "rawformat") {
    const auto v = numbers(w, 1);
    if (!v || v->size() != 19) return error("rawformat <19 values>");
    std::array<uint16_t, 19> format{};
    for (size_t i = 0; i < format.size(); ++i) format[i] = static_cast<uint16_t>((*v)[i]);
    unit.set_raw_format(format);
    return "ok";
  }
  // Exactly seven words guarantee five numbers, so n[0] to n[4] exist. The flag is narrowed to one
  // byte, and the last member starts empty.
  if (c == "flash" && w.size() == 7 && w[1] == "area") {
    const auto v = numbers(w, 2);
    if (!v) return error("flash area <type> <address> <total> <used> <flag>");
    const auto& n = *v;
    unit.add_flash_area({static_cast<uint32_t>(n[0]),
                         static_cast<uint32_t>(n[1]),
                         static_cast<uint32_t>(n[2]),
                         static_cast<uint32_t>(n[3]),
                         static_cast<BYTE>(n[4]),
                         {}});
    return "ok";
  }
  if (c == "flash" && w.size() == 3 && w[1] == "count") {
    // "areas" clears the announced count, so the unit reports the count of areas it really holds.
    const auto n = w[2] == "areas" ? std::optional<uint64_t>() : text::parse_dec(w[2], 0xFFFFFFFF);
    if (w[2] != "areas" && !n) return error("flash count <n>|areas");
    unit.announce_flash_area_count(n ? std::optional<uint32_t>(static_cast<uint32_t>(*n)) : std::nullopt);
    return "ok";
  }
  if (c == "backup" && w.size() == 3 && (w[1] == "copy" || w[1] == "print")) {
    // Sizes run up to 1 << 24 bytes. Byte i holds i mod 256, so a 300-byte file ends with 0x2B;
    // copy is passed as 0 and print as 1.
    const auto size = text::parse_dec(w[2], 1u << 24);
    if (!size) return error("backup copy|print <size>");
    std::vector<BYTE> data(*size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
    unit.set_backup(w[1] == "print" ? 1 : 0, std::move(data));
    return "ok";
  }
  if (c == "panel") {
    const auto v = numbers(w, 1);
    if (!v || v->size() != 6) return error("panel <v1> ... <v6>");
    std::array<uint32_t, 6> values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>((*v)[i]);
    unit.set_panel(values);
    return "ok";
  }
  return error("rawformat, flash, backup or panel: see help");
}

// Three lines: plug, lamp and paper; the stream sizes in bytes as laid out; the number of armed
// faults.
std::string status_text(FramedUnit& unit, FramedUnit::State& s) {
  // Indexed by the lamp's enum value, so the order here must follow the values of FramedLamp's
  // off, on and warming.
  static constexpr std::string_view kLamps[] = {"off", "on", "warming"};
  const FramedLamp lamp = unit.lamp();
  std::lock_guard lock(s.mutex);
  std::string out = std::string(s.plugged ? "plugged" : "unplugged") + ", lamp " +
                    std::string(kLamps[static_cast<int>(lamp)]) + ", paper " +
                    (s.tray.has_paper() ? "loaded" : "empty");
  out += "\ndevinfo " + std::to_string(tags::layout(s.device_info).size()) + " bytes, capability " +
         std::to_string(s.capability.size()) + " bytes, nvram " + std::to_string(tags::layout(s.nvram).size()) +
         " bytes";
  out += "\nfaults " + std::to_string(s.faults.size());
  return out;
}

}  // namespace

// Parses the words after "fault": the kind, its decimal value when the kind takes one, then
// options in any order; err gets the reason on failure. "short 512 at 1000:1 nth 2" arms a
// short_data fault of value 512 on function 0x1000, parameter 1, firing at the second match.
std::optional<FramedFault> parse_framed_fault(std::string_view line, std::string& err) {
  const Words words = text::split_words(line);
  if (words.empty()) {
    err = "fault: missing kind";
    return std::nullopt;
  }
  FramedFault f;
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds) {
    if (k.name == words[0]) kind = &k;
  }
  if (kind == nullptr) {
    err = "fault: unknown kind '" + std::string(words[0]) + "'";
    return std::nullopt;
  }
  f.kind = kind->kind;
  // i walks the words; when a value is required it is always words[1].
  size_t i = 1;
  if (kind->takes_value) {
    const auto v = i < words.size() ? text::parse_dec(words[i], UINT64_MAX) : std::nullopt;
    if (!v) {
      err = "fault: " + std::string(kind->name) + " needs a decimal value";
      return std::nullopt;
    }
    f.value = *v;
    ++i;
  }
  while (i < words.size()) {
    const std::string_view w = words[i++];
    if (w == "every") {
      f.every = true;
    } else if (w == "at" && i < words.size()) {
      const std::string_view spec = words[i++];
      // Without a colon, substr takes the whole spec as the function, and the parameter stays
      // unset, so it matches any parameter.
      const size_t colon = spec.find(':');
      const auto function = text::parse_hex(spec.substr(0, colon), 0xFFFF);
      const auto parameter =
          colon != std::string_view::npos ? text::parse_hex(spec.substr(colon + 1), 0xFFFF) : std::nullopt;
      if (!function || (colon != std::string_view::npos && !parameter)) {
        err = "fault: 'at' needs <function>[:<parameter>] in hex";
        return std::nullopt;
      }
      f.function = static_cast<uint16_t>(*function);
      if (parameter) f.parameter = static_cast<uint16_t>(*parameter);
    } else if (w == "nth" && i < words.size()) {
      const auto n = text::parse_dec(words[i++], 0xFFFFFFFF);
      // A count of zero is refused, since matches are counted from 1.
      if (!n || *n == 0) {
        err = "fault: 'nth' needs a count from 1";
        return std::nullopt;
      }
      f.nth = static_cast<uint32_t>(*n);
    } else {
      err = "fault: unexpected '" + std::string(w) + "'";
      return std::nullopt;
    }
  }
  return f;
}

// Writes a fault in the form parse_framed_fault reads back, with unpadded hex, for example "status
// 5 at 1B nth 3 every".
std::string describe_framed_fault(const FramedFault& f) {
  std::string out;
  for (const KindName& k : kKinds) {
    if (k.kind != f.kind) continue;
    out = std::string(k.name);
    if (k.takes_value) out += " " + std::to_string(f.value);
  }
  if (f.function) {
    out += " at " + hex16(*f.function, false);
    if (f.parameter) out += ":" + hex16(*f.parameter, false);
  }
  // An nth of 1 is left out of the text.
  if (f.nth != 1) out += " nth " + std::to_string(f.nth);
  if (f.every) out += " every";
  return out;
}

// One log line, such as "#7 h2 pid 410 fn 001B par 0001 len 0 size 0 check 0000ABCD status 0". A
// zero pid, a missing data status and an empty data-out, fault or note are left out.
std::string framed_log_line(const FramedTransaction& t) {
  std::string s = "#" + std::to_string(t.sequence) + " h" + std::to_string(t.handle);
  if (t.client_pid) s += " pid " + std::to_string(t.client_pid);
  s += " fn " + hex16(t.function, true) + " par " + hex16(t.parameter, true) + " len " + std::to_string(t.length) +
       " size " + std::to_string(t.data_size);
  char check[16];
  // Sixteen bytes hold " check ", eight hex digits and the terminator exactly.
  std::snprintf(check, sizeof check, " check %08X", t.check_code);
  s += check;
  s += " status " + std::to_string(t.status);
  if (t.data_status) s += " dstatus " + std::to_string(*t.data_status);
  // Only the count of bytes sent is logged, not the bytes themselves.
  if (!t.data_out.empty()) s += " out " + std::to_string(t.data_out.size());
  if (!t.fault.empty()) s += " fault " + t.fault;
  if (!t.note.empty()) s += " note " + t.note;
  return s;
}

// Runs one control line against the unit and returns the reply text. The first word picks the
// command, and an unknown word ends in an error that points to help.
std::string run_framed_control(FramedUnit& unit, FramedUnit::State& s, std::string_view command_line) {
  const Words w = text::split_words(command_line);
  if (w.empty() || w[0] == "help") return std::string(kHelp);
  const std::string_view c = w[0];
  if (c == "status") return status_text(unit, s);
  if (c == "log") {
    if (w.size() == 2 && w[1] == "clear") {
      unit.clear_log();
      return "ok";
    }
    std::string out;
    for (const FramedTransaction& t : unit.command_log()) out += framed_log_line(t) + "\n";
    return out;
  }
  if (c == "fault") {
    std::string why;
    // The raw text after "fault" is handed on, so the parser sees the options as typed; "faults"
    // is a different first word and is handled below.
    const std::optional<FramedFault> f = parse_framed_fault(command_line.substr(command_line.find("fault") + 5), why);
    if (!f) return error(why);
    unit.add_fault(*f);
    return "ok";
  }
  if (c == "faults") {
    if (w.size() == 2 && w[1] == "clear") {
      unit.clear_faults();
      return "ok";
    }
    // The armed faults are listed while the state's mutex is held.
    std::lock_guard lock(s.mutex);
    std::string out;
    for (const auto& armed : s.faults) out += describe_framed_fault(armed.fault) + "\n";
    return out;
  }
  if (c == "unplug") {
    unit.unplug();
    return "ok";
  }
  if (c == "plug") {
    unit.plug();
    return "ok";
  }
  if (c == "lamp") {
    // With no argument, the lamp is reported, not changed.
    if (w.size() == 1)
      return std::string(unit.lamp() == FramedLamp::off ? "off" : unit.lamp() == FramedLamp::on ? "on" : "warming");
    if (w[1] == "off" || w[1] == "on" || w[1] == "warming") {
      unit.set_lamp(w[1] == "off" ? FramedLamp::off : w[1] == "on" ? FramedLamp::on : FramedLamp::warming);
      return "ok";
    }
    return error("lamp [off|on|warming]");
  }
  if (c == "warmup") {
    // The warm-up may be up to 600000 ms; 0 makes a lamp switched on go straight to on in
    // take_data.
    const auto ms = w.size() == 2 ? text::parse_dec(w[1], 600000) : std::nullopt;
    if (!ms) return error("warmup <ms>");
    unit.set_warm_up(std::chrono::milliseconds(*ms));
    return "ok";
  }
  if (c == "paper" && w.size() == 2 && (w[1] == "loaded" || w[1] == "empty")) {
    unit.set_paper(w[1] == "loaded");
    return "ok";
  }
  if (c == "paper" && (w.size() == 3 || w.size() == 4) && w[1] == "sheets") {
    const auto count = text::parse_dec(w[2], 0xFFFFFFFF);
    // A missing length defaults to 0, which the help text gives as the window's length.
    const auto length = w.size() == 4 ? text::parse_dec(w[3], 0xFFFFFFFF) : std::optional<uint64_t>(0);
    if (!count || !length) return error("paper sheets <n> [<length>]");
    unit.load_sheets(static_cast<uint32_t>(*count), static_cast<uint32_t>(*length));
    return "ok";
  }
  if (c == "page" && w.size() >= 2) {
    // png needs a file word, while chart and pattern take none; any other form is refused.
    const bool png = w[1] == "png" && w.size() == 3;
    if (!png && w.size() != 2) return error("page chart|pattern|png <file>");
    if (!png && w[1] != "chart" && w[1] != "pattern") return error("page chart|pattern|png <file>");
    const PageKind kind = png ? PageKind::png : w[1] == "chart" ? PageKind::chart : PageKind::pattern;
    // When set_page returns false the PNG could not be read, and the reply is an error instead of
    // ok.
    if (!unit.set_page(kind, png ? std::filesystem::path(std::string(w[2])) : std::filesystem::path())) {
      return error("page: the PNG cannot be read");
    }
    return "ok";
  }
  if (c == "devinfo") return devinfo_command(unit, w);
  if (c == "nvram") return nvram_command(unit, w);
  if (c == "capability") {
    // Each word is one hex byte up to FF; with no words, the capability becomes empty.
    std::vector<BYTE> bytes;
    for (size_t i = 1; i < w.size(); ++i) {
      const auto v = text::parse_hex(w[i], 0xFF);
      if (!v) return error("capability <hex bytes>");
      bytes.push_back(static_cast<BYTE>(*v));
    }
    unit.set_capability(std::move(bytes));
    return "ok";
  }
  if (c == "rawformat" || c == "flash" || c == "backup" || c == "panel") return service_command(unit, w);
  if (c == "connections" && w.size() == 2 && (w[1] == "refuse" || w[1] == "accept")) {
    s.refuse_connections = w[1] == "refuse";
    return "ok";
  }
  return error("unknown command '" + std::string(c) + "' (help lists the commands)");
}

}  // namespace devsim
