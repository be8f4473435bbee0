#include "launcher/testing/twain_source_stand_in.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "tools/mk900-twain-ds/twain_ds_ids.h"

namespace twaintest {
namespace {

namespace fs = std::filesystem;

// Opens the key under HKEY_LOCAL_MACHINE, creating it when absent, and throws std::runtime_error
// naming the path on any other result, so no setter writes through a key that failed to open.
platform::RegKey open_key(const std::string& path) {
  platform::RegKey key;
  if (key.create(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) throw std::runtime_error("cannot create " + path);
  return key;
}

// The value name is "0x" and four uppercase hex digits; eight chars hold those six characters and
// the terminator for any 16-bit capability.
std::string cap_name(TW_UINT16 cap) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%04X", cap);
  return name;
}

// Splits at every tab and keeps empty fields: "a\t\tb" gives three parts, a line without a tab
// gives one, and an empty line gives a single empty field.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    parts.push_back(line.substr(start, tab - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

}  // namespace

TwainSourceStandIn TwainSourceStandIn::install(const std::string& unit) {
  const fs::path folder = platform::SystemRoot::twain_dir() / unit;
  std::error_code error;
  // The error is ignored here; a folder that could not be made shows up as a throw from copy_file
  // below, whose std::filesystem::filesystem_error derives from std::runtime_error.
  fs::create_directories(folder, error);
  // A copy under another name renamed into place: the process may have the
  // library mapped from an earlier install, which a copy over it would
  // corrupt.
  const fs::path target = folder / twain_ds::kLibraryFile;
  const fs::path copy = folder / (std::string(twain_ds::kLibraryFile) + ".new");
  fs::copy_file(platform::testing::build_lib_dir() / twain_ds::kLibraryFile, copy,
                fs::copy_options::overwrite_existing);
  fs::rename(copy, target);
  TwainSourceStandIn stand_in(target);
  // Settings and trace left by an earlier install into the same root are wiped, so every test
  // starts from the same state.
  stand_in.reset();
  return stand_in;
}

void TwainSourceStandIn::reset() const {
  // Deleting the whole key drops every Refuse and Defaults subkey too; the two sets below create
  // it again.
  platform::RegKey(HKEY_LOCAL_MACHINE).delete_key(twain_ds::kSettingsKey);
  set("Backend", "pattern");
  set("Trace", DWORD{1});
  clear_trace();
}

std::u16string TwainSourceStandIn::wide_path() const { return platform::to_utf16(path_.string()); }

void TwainSourceStandIn::set(std::string_view name, DWORD value) const {
  open_key(twain_ds::kSettingsKey).set_dword(name, value);
}

void TwainSourceStandIn::set(std::string_view name, std::string_view value) const {
  open_key(twain_ds::kSettingsKey).set_string(name, value);
}

void TwainSourceStandIn::refuse(TW_UINT16 cap, std::string_view spec) const {
  open_key(std::string(twain_ds::kSettingsKey) + "\\" + twain_ds::kRefuseSubkey).set_string(cap_name(cap), spec);
}

void TwainSourceStandIn::set_default(TW_UINT16 cap, std::string_view spec) const {
  open_key(std::string(twain_ds::kSettingsKey) + "\\" + twain_ds::kDefaultsSubkey).set_string(cap_name(cap), spec);
}

std::vector<TraceLine> TwainSourceStandIn::trace() const {
  std::vector<TraceLine> lines;
  std::ifstream file(platform::SystemRoot::run_dir() / twain_ds::kTraceFile);
  for (std::string text; std::getline(file, text);) {
    const std::vector<std::string> parts = fields(text);
    // Seven fields: unit, kind, dg, dat and msg in hex, detail and reply; any other count, an
    // empty line included, throws instead of being skipped.
    if (parts.size() != 7) throw std::runtime_error("malformed trace line: " + text);
    lines.push_back(TraceLine{parts[0], parts[1], static_cast<TW_UINT32>(std::stoul(parts[2], nullptr, 16)),
                              static_cast<TW_UINT16>(std::stoul(parts[3], nullptr, 16)),
                              static_cast<TW_UINT16>(std::stoul(parts[4], nullptr, 16)), parts[5], parts[6]});
  }
  return lines;
}

std::vector<TraceLine> TwainSourceStandIn::lines(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) const {
  std::vector<TraceLine> matching;
  // The vector returned by trace() lives until the loop ends, so its lines can be moved out rather
  // than copied.
  for (TraceLine& line : trace()) {
    if (line.Is(dg, dat, msg)) matching.push_back(std::move(line));
  }
  return matching;
}

std::vector<CapabilitySet> TwainSourceStandIn::capability_sets() const {
  std::vector<CapabilitySet> sets;
  for (const TraceLine& line : lines(DG_CONTROL, DAT_CAPABILITY, MSG_SET)) {
    // detail begins with the capability in hex; the text after the first blank is the value, and
    // the value is empty when there is no blank.
    const size_t blank = line.detail.find(' ');
    sets.push_back(CapabilitySet{static_cast<TW_UINT16>(std::stoul(line.detail.substr(0, blank), nullptr, 16)),
                                 blank == std::string::npos ? "" : line.detail.substr(blank + 1), line.reply});
  }
  return sets;
}

void TwainSourceStandIn::clear_trace() const {
  std::error_code ignored;
  // The error code swallows a missing file, so clearing before any trace exists or clearing twice
  // does nothing.
  fs::remove(platform::SystemRoot::run_dir() / twain_ds::kTraceFile, ignored);
}

}  // namespace twaintest
