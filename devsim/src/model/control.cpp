/*
 * Turns one line of operator text into a change to, or a report on, a simulated Device, and
 * returns the reply as text. run_control splits the line into words and dispatches on the first
 * word. Plain switches are handled inline. Larger commands go to helpers that check the word count
 * and parse the numbers before they touch the device, so a malformed line returns "error: ..." and
 * leaves the device unchanged. Most setters answer "ok". The readers answer with a listing, or
 * with "no faults" or "log empty" when there is nothing to list.
 */
#include "control.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "device.h"
#include "text_args.h"

namespace devsim {
namespace {

using Words = std::vector<std::string_view>;

// Returned word for word by "help", so each line here has to match what run_control and its
// helpers actually accept.
constexpr std::string_view kHelp =
    "help                          this list\n"
    "status                        plug state, command state, lamp, LED, queued events\n"
    "press <code> [long]           queue a button event (2 simplex, 3 duplex)\n"
    "wait-error                    fail the pending (or next) button wait\n"
    "unplug | plug                 remove or attach the device (plug = power on, NVM kept)\n"
    "fault <kind> ...              add a fault: sense <key> <asc> <ascq> [response <rc>] [flags <f>],\n"
    "                              transfer, cdb-write, stall, hold, unplug, short <lines>, eop-zero;\n"
    "                              then [at <op>[:<type>]] [nth <n>] [every] (hex op/type) [data]\n"
    "                              (eop-zero side: a rear that follows its front still comes)\n"
    "faults [clear]                list or remove the faults (a removal answers the held commands)\n"
    "log [clear]                   the command log, one command a line\n"
    "led [<n>]                     show or set the LED number\n"
    "lamp [off|on|warming]         show or set the lamp\n"
    "nvm [snapshot]                the NVM block in hex\n"
    "nvm restore <128 hex bytes>   replace the NVM block\n"
    "nvm poke <offset> <hex>...    change NVM bytes\n"
    "nvm ignore-writes on|off      NVM writes taken but not kept\n"
    "warmup <ms>                   lamp warm-up time\n"
    "latency <ms>                  delay before every command's answer\n"
    "idle <minutes>                move the device clock on (power save)\n"
    "page chart|pattern|solid <r> <g> <b>|<png> [dpi]   the page on the flatbed\n"
    "paper loaded|empty            paper in the sheet feeder's tray (feeder profile)\n"
    "paper <count> [length <l>]    that many sheets in the tray, <l> 1/300 in long (default: the window's)\n"
    "feeder attached|detached      the sheet feeder on the unit (feeder profile)\n"
    "connections refuse|accept     turn new connections away as at the limit, or take them\n"
    "calformat <ppl> <bpc> <lines> <layout>   the raw-data format (READ 0x70); layout in hex\n"
    "fwstatus <fb1st> <adffront1st> <edge>    the firmware status (READ 0x90)\n"
    "flash sizes <offset> <length>|auto       the LCD text sizes the flash information reports (family 4)\n"
    "flash line <bytes>|auto                  the raw line size the flash information reports (family 4)\n"
    "fax none|<bits> <w> <h> <xdpi> <ydpi> [name] [claim <h>] [claim-width <w>]\n"
    "                                         the fax in flash area 7 (family 4)\n"
    "firmware needed|ok            the unit asks for firmware, or not (family 4)\n";

// Every failure reply starts with "error: ", which is what separates it from "ok" or a listing.
std::string error(std::string_view text) { return "error: " + std::string(text); }

// Joins the words from index first onward and reads them as 128 bytes, so the hex may be grouped
// any way: one 256-digit word or 128 two-digit words both work. Any other digit count, or a pair
// that is not hex, gives std::nullopt.
std::optional<std::array<BYTE, 128>> parse_block(const Words& words, size_t first) {
  std::array<BYTE, 128> block{};
  std::string hex;
  for (size_t i = first; i < words.size(); ++i) hex += words[i];
  if (hex.size() != 256) return std::nullopt;
  for (size_t i = 0; i < 128; ++i) {
    // Each two-character slice is one byte, capped at 0xFF.
    auto v = text::parse_hex(std::string_view(hex).substr(i * 2, 2), 0xFF);
    if (!v) return std::nullopt;
    block[i] = static_cast<BYTE>(*v);
  }
  return block;
}

// Renders one record on one line, for example "#7 h2 pid 1234 cdb 28 00 ... in 4096 status 00".
// The pid, data-in length, transfer length, sense, fault and note parts appear only when set.
std::string log_line(const Mk900CommandRecord& r) {
  std::string s = "#";
  s.append(std::to_string(r.sequence)).append(" h").append(std::to_string(r.handle));
  if (r.client_pid) s.append(" pid ").append(std::to_string(r.client_pid));
  s.append(" cdb ").append(text::hex_bytes(r.cdb.data(), r.cdb.size()));
  if (!r.data_out.empty()) {
    s.append(" out ").append(std::to_string(r.data_out.size())).append(" [");
    // Only the first 16 outgoing bytes are shown, and " ...]" marks a longer buffer. A 256-byte
    // gamma table shows as "out 256 [" plus 16 bytes and " ...]".
    s.append(text::hex_bytes(r.data_out.data(), std::min<size_t>(r.data_out.size(), 16)));
    s.append(r.data_out.size() > 16 ? " ...]" : "]");
  }
  if (r.data_in_length) s.append(" in ").append(std::to_string(r.data_in_length));
  if (r.transfer_length) s.append(" transfer ").append(std::to_string(*r.transfer_length));
  s.append(" status ").append(text::hex_bytes(&r.status, 1));
  // The sense is printed as its first 16 bytes.
  if (r.sense) s.append(" sense ").append(text::hex_bytes(r.sense->data(), 16));
  if (!r.fault.empty()) s.append(" fault ").append(r.fault);
  if (!r.note.empty()) s.append(" note ").append(r.note);
  return s;
}

// Handles the nvm subcommands. A bare "nvm", "snapshot" and "show" all print the 128-byte block in
// hex.
std::string nvm_command(Device& device, const Words& w) {
  if (w.size() == 1 || w[1] == "snapshot" || w[1] == "show") {
    auto block = device.nvm();
    return text::hex_bytes(block.data(), block.size());
  }
  if (w[1] == "restore") {
    auto block = parse_block(w, 2);
    if (!block) return error("nvm restore needs 128 hex bytes");
    device.set_nvm(*block);
    return "ok";
  }
  // Needs at least one byte after the offset. "nvm poke 5" on its own falls through to the usage
  // error.
  if (w[1] == "poke" && w.size() >= 4) {
    auto offset = text::parse_dec(w[2], 127);
    if (!offset) return error("nvm poke: offset 0..127");
    // The bytes go into a copy that is written back only after every byte has parsed and fits, so
    // a bad byte leaves the NVM untouched.
    auto block = device.nvm();
    for (size_t i = 3; i < w.size(); ++i) {
      auto v = text::parse_hex(w[i], 0xFF);
      // The bytes fill offset, offset+1 and so on. Offset 126 with three bytes reaches index 128
      // and is refused.
      if (!v || *offset + (i - 3) >= block.size()) return error("nvm poke: hex bytes within the block");
      block[*offset + (i - 3)] = static_cast<BYTE>(*v);
    }
    device.set_nvm(block);
    return "ok";
  }
  if (w[1] == "ignore-writes" && w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
    device.set_nvm_ignores_writes(w[2] == "on");
    return "ok";
  }
  return error("nvm [snapshot] | restore <hex> | poke <offset> <hex>... | ignore-writes on|off");
}

// Picks the page on the flatbed. Any second word other than chart, pattern or solid is taken as
// the path of a PNG.
std::string page_command(Device& device, const Words& w) {
  if (w.size() < 2) return error("page chart|pattern|solid <r> <g> <b>|<png> [dpi]");
  std::string message;
  if (w[1] == "chart" || w[1] == "pattern") {
    // Built-in pages need no file, so they are given an empty path and dpi 0.
    device.set_page(w[1] == "chart" ? PageKind::chart : PageKind::pattern, {}, 0, message);
    return "ok";
  }
  if (w[1] == "solid") {
    std::array<BYTE, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
      // A missing component word counts as invalid, as does a value over 255.
      auto v = w.size() > 2 + i ? text::parse_dec(w[2 + i], 255) : std::nullopt;
      if (!v) return error("page solid <r> <g> <b> (0..255)");
      rgb[i] = static_cast<BYTE>(*v);
    }
    device.set_solid(rgb);
    return "ok";
  }
  // A PNG without a dpi word is read at 300 dpi. An explicit dpi must be 1..2400.
  unsigned dpi = 300;
  if (w.size() > 2) {
    auto v = text::parse_dec(w[2], 2400);
    if (!v || *v == 0) return error("page <png> [dpi 1..2400]");
    dpi = static_cast<unsigned>(*v);
  }
  if (!device.set_page(PageKind::png, std::string(w[1]), dpi, message)) return error(message);
  return "ok";
}

// "<cmd> <on word>|<off word>" applied through `apply`, which is false on a unit without a feeder.
std::string feeder_knob(const Words& w, std::string_view on, std::string_view off,
                        const std::function<bool(bool)>& apply) {
  // The usage text is built from the command word and its two choices, for example "feeder
  // attached|detached".
  const std::string usage = std::string(w[0]) + " " + std::string(on) + "|" + std::string(off);
  if (w.size() != 2 || (w[1] != on && w[1] != off)) return error(usage);
  // apply returns false when the device profile has no feeder.
  if (!apply(w[1] == on)) return error("this unit has no sheet feeder");
  return "ok";
}

// "paper <count> [length <l>]".
std::string paper_sheets(const Words& w, Device& device) {
  // Takes a count of 0..65535 sheets. Without a length word, 0 is passed on as the length.
  const auto count = text::parse_dec(w[1], 0xFFFF);
  std::optional<uint64_t> length = 0;
  if (w.size() == 4 && w[2] == "length") length = text::parse_dec(w[3], 0xFFFF);
  // Only the two-word form and the four-word "length" form get through. "paper 5 length" with no
  // value is refused.
  if (!count || !length || (w.size() != 2 && w.size() != 4)) return error("paper <count> [length <1/300 in>]");
  if (!device.load_sheets(static_cast<uint32_t>(*count), static_cast<uint32_t>(*length))) {
    return error("this unit has no sheet feeder");
  }
  return "ok";
}

// Accepts exactly one decimal word up to max and hands it to apply. "led 300" fails with "led
// <number up to 255>".
std::string number_knob(const Words& w, uint64_t max, const std::function<void(uint64_t)>& apply) {
  auto v = w.size() == 2 ? text::parse_dec(w[1], max) : std::nullopt;
  if (!v) return error(std::string(w[0]) + " <number up to " + std::to_string(max) + ">");
  apply(*v);
  return "ok";
}

// Decimal words w[1..] each up to its maximum, or std::nullopt.
std::optional<std::vector<uint64_t>> numbers(const Words& w, std::initializer_list<uint64_t> maxima, bool last_hex) {
  // The word count must be one more than the number of maxima, for the command word. Extra or
  // missing words give std::nullopt.
  if (w.size() != maxima.size() + 1) return std::nullopt;
  std::vector<uint64_t> values;
  size_t i = 1;
  for (uint64_t max : maxima) {
    // When last_hex is set, only the last value is read as hex. calformat uses this so that its
    // layout byte can be given as, for example, 50.
    const bool hex = last_hex && i == maxima.size();
    auto v = hex ? text::parse_hex(w[i], max) : text::parse_dec(w[i], max);
    if (!v) return std::nullopt;
    values.push_back(*v);
    ++i;
  }
  return values;
}

// Sets the four raw-data format fields. "calformat 5184 2 6 50" gives 5184 pixels, 2 bytes per
// channel, 6 lines and layout 0x50, which fill_raw_statistics treats as the planes layout.
std::string calformat_command(Device& device, const Words& w) {
  auto v = numbers(w, {0xFFFF, 0xFF, 0xFF, 0xFF}, true);
  if (!v) return error("calformat <ppl 0..65535> <bpc 0..255> <lines 0..255> <layout hex byte>");
  device.set_raw_format(static_cast<uint16_t>((*v)[0]), static_cast<BYTE>((*v)[1]), static_cast<BYTE>((*v)[2]),
                        static_cast<BYTE>((*v)[3]));
  return "ok";
}

// Sets or restores the flash values that the device reports. An "auto" word passes std::nullopt,
// and numbers are decimal up to 32 bits.
std::string flash_command(Device& device, const Words& w) {
  if (w.size() == 3 && w[1] == "sizes" && w[2] == "auto") {
    device.set_flash_text_sizes(std::nullopt);
    return "ok";
  }
  if (w.size() == 4 && w[1] == "sizes") {
    const auto offset = text::parse_dec(w[2], 0xFFFFFFFF);
    const auto length = text::parse_dec(w[3], 0xFFFFFFFF);
    if (offset && length) {
      device.set_flash_text_sizes(
          std::array<uint32_t, 2>{static_cast<uint32_t>(*offset), static_cast<uint32_t>(*length)});
      return "ok";
    }
  }
  if (w.size() == 3 && w[1] == "line") {
    // "auto" leaves size empty, so the device gets std::nullopt. Any other word must parse, or the
    // usage error follows.
    const auto size = w[2] == "auto" ? std::optional<uint64_t>() : text::parse_dec(w[2], 0xFFFFFFFF);
    if (w[2] == "auto" || size) {
      device.set_flash_line_size(size ? std::optional<uint32_t>(static_cast<uint32_t>(*size)) : std::nullopt);
      return "ok";
    }
  }
  return error("flash sizes <text offset> <text length>|auto | flash line <bytes>|auto (family-4 units)");
}

// The fax in flash area 7: its information (size little-endian, name), then
// a 52-byte header (bits, bytes per row, width, height, resolutions at 24 and
// 26, little-endian) and rows whose byte c of row r is r * 31 + c * 7 + 1.
// "claim <height>" and "claim-width <width>" after the values let the header
// announce other rows or another width.
std::string fax_command(Device& device, const Words& w) {
  if (w.size() == 2 && w[1] == "none") {
    device.set_fax({});
    return "ok";
  }
  std::vector<uint64_t> v;
  // Reads up to five leading decimals and stops at the first word that is not a number. bits is
  // capped at 24, the others at 65535.
  for (size_t i = 1; i < w.size() && i <= 5; ++i) {
    const auto n = text::parse_dec(w[i], i == 1 ? 24 : 0xFFFF);
    if (!n) break;
    v.push_back(*n);
  }
  if (v.size() != 5 || (v[0] != 1 && v[0] != 4 && v[0] != 8 && v[0] != 24)) {
    return error(
        "fax none | fax <bits 1|4|8|24> <width> <height> <xdpi> <ydpi> [name] [claim <height>] [claim-width <width>]");
  }
  const auto bits = static_cast<uint32_t>(v[0]), width = static_cast<uint32_t>(v[1]);
  const auto height = static_cast<uint32_t>(v[2]);
  // Bytes per row come from the pixel depth, rounding up. Width 10 gives 2 bytes at 1 bit, 5 at 4
  // bits, 10 at 8 bits and 30 at 24 bits.
  const uint32_t row = bits == 1 ? (width + 7) / 8 : bits == 4 ? (width + 1) / 2 : bits == 8 ? width : 3 * width;
  std::string name;
  uint32_t claimed = height;
  uint32_t claimed_width = width;
  // Words after the five numbers are claim pairs or the name. A later name replaces an earlier
  // one, and a trailing "claim" with no value is taken as the name.
  for (size_t i = 6; i < w.size(); ++i) {
    if (w[i] == "claim" && i + 1 < w.size()) {
      const auto n = text::parse_dec(w[++i], 0xFFFF);
      if (!n) return error("fax ... claim <height>");
      claimed = static_cast<uint32_t>(*n);
    } else if (w[i] == "claim-width" && i + 1 < w.size()) {
      const auto n = text::parse_dec(w[++i], 0xFFFFFFFF);
      if (!n) return error("fax ... claim-width <width>");
      claimed_width = static_cast<uint32_t>(*n);
    } else {
      name = std::string(w[i]).substr(0, 36);
    }
  }
  // The buffer holds 40 bytes of information, the 52-byte header and the real rows. For 8 bits,
  // width 10 and height 3 that is 40 + 52 + 30 = 122 bytes.
  std::vector<BYTE> fax(40 + 52 + size_t{row} * height);
  auto le = [&](size_t at, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) fax[at + k] = static_cast<BYTE>(value >> (8 * k));
  };
  // The size field counts the bytes after the 40-byte information: 82 in the example above.
  le(0, static_cast<uint32_t>(fax.size() - 40), 4);
  // The name starts at offset 4. The cut to 36 characters keeps it inside the information block.
  std::copy(name.begin(), name.end(), fax.begin() + 4);
  // Header fields sit at 40 + their header offset: bits at 0, bytes per row at 4, width at 8,
  // height at 12. The claims change only these fields, never the rows written below.
  le(40, bits, 4);
  le(44, row, 4);
  le(48, claimed_width, 4);
  le(52, claimed, 4);
  le(64, static_cast<uint32_t>(v[3]), 2);
  le(66, static_cast<uint32_t>(v[4]), 2);
  for (uint32_t r = 0; r < height; ++r) {
    // Pixel rows start after the header at offset 92. Each byte wraps to 8 bits, so row 1, byte 2
    // holds 1*31 + 2*7 + 1 = 46.
    for (uint32_t c = 0; c < row; ++c) fax[92 + size_t{r} * row + c] = static_cast<BYTE>(r * 31 + c * 7 + 1);
  }
  device.set_fax(std::move(fax));
  return "ok";
}

// Sets the three firmware status words, each a decimal of 0..65535.
std::string fwstatus_command(Device& device, const Words& w) {
  auto v = numbers(w, {0xFFFF, 0xFFFF, 0xFFFF}, false);
  if (!v) return error("fwstatus <fb1st> <adffront1st> <edge> (0..65535 each)");
  device.set_firmware_status(static_cast<uint16_t>((*v)[0]), static_cast<uint16_t>((*v)[1]),
                             static_cast<uint16_t>((*v)[2]));
  return "ok";
}

}  // namespace

// Splits the line into words and matches the first word in the order below. A word that matches
// nothing gives the "unknown command" error.
std::string run_control(Device& device, std::string_view command_line) {
  const Words w = text::split_words(command_line);
  if (w.empty()) return error("empty command (try help)");
  const std::string_view cmd = w[0];
  using std::chrono::milliseconds;
  if (cmd == "help") return std::string(kHelp);
  if (cmd == "status") return device.status_text();
  if (cmd == "press") {
    // The button code is 0..63, optionally followed by the word "long". Any other third word, or a
    // fourth word, is refused.
    auto code = w.size() >= 2 ? text::parse_dec(w[1], 63) : std::nullopt;
    if (!code || w.size() > 3 || (w.size() == 3 && w[2] != "long")) return error("press <code> [long]");
    device.press(static_cast<BYTE>(*code), w.size() == 3);
    return "ok";
  }
  if (cmd == "wait-error") {
    device.fail_event_wait();
    return "ok";
  }
  if (cmd == "unplug") {
    device.unplug();
    return "ok";
  }
  if (cmd == "plug") {
    device.plug();
    return "ok";
  }
  if (cmd == "fault") {
    std::string message;
    // parse_fault reads the raw text after the first "fault" in the line, which is the command
    // word itself, instead of the split words.
    auto rest = command_line.substr(command_line.find("fault") + 5);
    auto fault = parse_fault(rest, message);
    if (!fault) return error(message);
    device.add_fault(*fault);
    return "ok";
  }
  if (cmd == "faults") {
    if (w.size() == 2 && w[1] == "clear") {
      device.clear_faults();
      return "ok";
    }
    std::string out;
    // One described fault per line, in the order the faults were added.
    for (const auto& f : device.faults()) out += describe_fault(f) + "\n";
    return out.empty() ? "no faults" : out;
  }
  if (cmd == "log") {
    if (w.size() == 2 && w[1] == "clear") {
      device.clear_log();
      return "ok";
    }
    std::string out;
    for (const auto& r : device.command_log()) out += log_line(r) + "\n";
    return out.empty() ? "log empty" : out;
  }
  if (cmd == "led") {
    // With no argument, prints the LED number in decimal.
    if (w.size() == 1) return std::to_string(device.led());
    return number_knob(w, 255, [&](uint64_t v) { device.set_led(static_cast<BYTE>(v)); });
  }
  if (cmd == "lamp") {
    // Prints the lamp state as its enum's integer value. When setting, "ready" is accepted as a
    // synonym for "on".
    if (w.size() == 1) return std::to_string(static_cast<int>(device.lamp()));
    if (w[1] == "off")
      device.set_lamp(LampState::off);
    else if (w[1] == "on" || w[1] == "ready")
      device.set_lamp(LampState::ready);
    else if (w[1] == "warming")
      device.set_lamp(LampState::warming);
    else
      return error("lamp [off|on|warming]");
    return "ok";
  }
  if (cmd == "nvm") return nvm_command(device, w);
  // warmup and latency accept up to 600000 ms, which is ten minutes. idle moves the device clock
  // on by up to 100000 minutes.
  if (cmd == "warmup") return number_knob(w, 600000, [&](uint64_t v) { device.set_warm_up(milliseconds(v)); });
  if (cmd == "latency") return number_knob(w, 600000, [&](uint64_t v) { device.set_latency(milliseconds(v)); });
  if (cmd == "idle") {
    return number_knob(w, 100000, [&](uint64_t v) { device.advance_clock(std::chrono::minutes(v)); });
  }
  if (cmd == "page") return page_command(device, w);
  // "paper" followed by anything but loaded or empty is a sheet count. A bare "paper" falls
  // through to feeder_knob and gets its usage error.
  if (cmd == "paper" && w.size() >= 2 && w[1] != "loaded" && w[1] != "empty") return paper_sheets(w, device);
  if (cmd == "paper") {
    return feeder_knob(w, "loaded", "empty", [&](bool on) { return device.set_paper_loaded(on); });
  }
  if (cmd == "feeder") {
    return feeder_knob(w, "attached", "detached", [&](bool on) { return device.set_feeder_attached(on); });
  }
  if (cmd == "calformat") return calformat_command(device, w);
  if (cmd == "fwstatus") return fwstatus_command(device, w);
  if (cmd == "flash") return flash_command(device, w);
  if (cmd == "fax") return fax_command(device, w);
  if (cmd == "firmware") {
    if (w.size() != 2 || (w[1] != "needed" && w[1] != "ok")) return error("firmware needed|ok");
    device.set_firmware_needed(w[1] == "needed");
    return "ok";
  }
  if (cmd == "connections") {
    if (w.size() != 2 || (w[1] != "refuse" && w[1] != "accept")) return error("connections refuse|accept");
    device.set_refuse_connections(w[1] == "refuse");
    return "ok";
  }
  return error("unknown command '" + std::string(cmd) + "' (try help)");
}

}  // namespace devsim
