/*
 * Turns fault descriptions, one per text line, into Fault values and back. parse_fault reads a
 * kind word from kActions, then any values that kind requires, then optional words in any order.
 * describe_fault writes a Fault back using the same words, leaving out values still at their
 * defaults.
 */
#include "devsim/mk900_fault.h"

#include <array>
#include <cstdio>

#include "text_args.h"

namespace devsim {
namespace {

struct ActionName {
  FaultAction action;
  std::string_view name;
};
// One table serves both directions: name to action when parsing, action to name when describing.
constexpr std::array<ActionName, 8> kActions{{
    {FaultAction::sense, "sense"},
    {FaultAction::transfer, "transfer"},
    {FaultAction::cdb_write, "cdb-write"},
    {FaultAction::stall, "stall"},
    {FaultAction::hold, "hold"},
    {FaultAction::unplug, "unplug"},
    {FaultAction::short_page, "short"},
    {FaultAction::eop_zero_count, "eop-zero"},
}};

// Two upper-case hex digits of the low byte only.
std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

}  // namespace

std::optional<Fault> parse_fault(std::string_view line, std::string& error) {
  auto words = text::split_words(line);
  if (words.empty()) {
    error = "fault: missing kind";
    return std::nullopt;
  }
  Fault f;
  bool known = false;
  // The scan goes through the whole table without stopping; the names are distinct, so at most one
  // matches.
  for (const auto& a : kActions) {
    if (a.name == words[0]) {
      f.action = a.action;
      known = true;
    }
  }
  if (!known) {
    error = "fault: unknown kind '" + std::string(words[0]) + "'";
    return std::nullopt;
  }
  size_t i = 1;
  // need(n) checks that n more words follow the current one; its error names the word that wanted
  // them.
  auto need = [&](size_t n) {
    if (i + n > words.size()) {
      error = "fault: missing value after '" + std::string(words[i - 1]) + "'";
      return false;
    }
    return true;
  };
  if (f.action == FaultAction::sense) {
    // Example: "sense 3 24 0 at 28:00 nth 2" gives key 3, asc 0x24, ascq 0, opcode 0x28, data type
    // 0, and nth 2.
    if (!need(3)) return std::nullopt;
    auto key = text::parse_hex(words[1], 0x0F), asc = text::parse_hex(words[2], 0xFF),
         ascq = text::parse_hex(words[3], 0xFF);
    if (!key || !asc || !ascq) {
      error = "fault: sense needs <key> <asc> <ascq> in hex";
      return std::nullopt;
    }
    f.key = static_cast<BYTE>(*key);
    f.asc = static_cast<BYTE>(*asc);
    f.ascq = static_cast<BYTE>(*ascq);
    i = 4;
  } else if (f.action == FaultAction::short_page) {
    // A short fault needs a decimal line count as its second word; its opcode defaults to 0x1B.
    auto lines = i < words.size() ? text::parse_dec(words[1], 0xFFFFFF) : std::nullopt;
    if (!lines) {
      error = "fault: short needs <lines>";
      return std::nullopt;
    }
    f.lines = static_cast<uint32_t>(*lines);
    f.opcode = 0x1B;
    i = 2;
  } else if (f.action == FaultAction::eop_zero_count) {
    // An eop-zero fault defaults to opcode 0x28 with data type 0; a later "at" replaces both.
    f.opcode = 0x28;
    f.data_type = 0x00;
  }
  while (i < words.size()) {
    std::string_view w = words[i++];
    if (w == "every") {
      f.every = true;
    } else if (w == "data" && f.action == FaultAction::sense) {
      f.with_data = true;
    } else if (w == "side" && f.action == FaultAction::eop_zero_count) {
      f.side = true;
    } else if (w == "at") {
      if (!need(1)) return std::nullopt;
      std::string_view spec = words[i++];
      auto colon = spec.find(':');
      auto op = text::parse_hex(spec.substr(0, colon), 0xFF);
      std::optional<uint64_t> type;
      // With no colon the data type is left empty, so "at" without one also drops any default data
      // type.
      if (colon != std::string_view::npos) type = text::parse_hex(spec.substr(colon + 1), 0xFF);
      if (!op || (colon != std::string_view::npos && !type)) {
        error = "fault: 'at' needs <opcode>[:<data type>] in hex";
        return std::nullopt;
      }
      f.opcode = static_cast<BYTE>(*op);
      f.data_type = type ? std::optional<BYTE>(static_cast<BYTE>(*type)) : std::nullopt;
    } else if (w == "nth") {
      if (!need(1)) return std::nullopt;
      auto n = text::parse_dec(words[i++], 0xFFFFFFFF);
      if (!n || *n == 0) {
        error = "fault: 'nth' needs a count from 1";
        return std::nullopt;
      }
      f.nth = static_cast<uint32_t>(*n);
    } else if (w == "response" || w == "flags") {
      if (!need(1)) return std::nullopt;
      auto v = text::parse_hex(words[i++], 0xFF);
      // The value is read before the kind is checked, so both a bad byte and a non-sense fault
      // give the same error.
      if (!v || f.action != FaultAction::sense) {
        error = "fault: '" + std::string(w) + "' needs a hex byte and a sense fault";
        return std::nullopt;
      }
      (w == "response" ? f.response_code : f.flags) = static_cast<BYTE>(*v);
    } else {
      error = "fault: unexpected '" + std::string(w) + "'";
      return std::nullopt;
    }
  }
  return f;
}

std::string describe_fault(const Fault& f) {
  std::string out;
  for (const auto& a : kActions) {
    if (a.action == f.action) out = std::string(a.name);
  }
  if (f.action == FaultAction::sense) {
    for (BYTE b : {f.key, f.asc, f.ascq}) out.append(" ").append(hex2(b));
    // Defaults are left out of the text: response code 0x70, flags 0, and nth 1 below.
    if (f.response_code != 0x70) out.append(" response ").append(hex2(f.response_code));
    if (f.flags) out.append(" flags ").append(hex2(f.flags));
  }
  if (f.action == FaultAction::short_page) out.append(" ").append(std::to_string(f.lines));
  // A default opcode set by the kind, such as short's 0x1B, is still written out as "at".
  if (f.opcode) {
    out.append(" at ").append(hex2(*f.opcode));
    if (f.data_type) out.append(":").append(hex2(*f.data_type));
  }
  if (f.nth != 1) out.append(" nth ").append(std::to_string(f.nth));
  if (f.every) out += " every";
  if (f.with_data) out += " data";
  if (f.side) out += " side";
  return out;
}

}  // namespace devsim
