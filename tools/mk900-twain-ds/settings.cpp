/*
 * Reads the data source's configuration from registry values under kSettingsKey into a Settings
 * struct. A small Values wrapper opens a key under HKEY_LOCAL_MACHINE and reads DWORDs and strings
 * from it. A field keeps its Settings default when its value is missing or the key did not open.
 * Text values are split into whitespace-separated words and parsed by helpers: Number for integers
 * in any base, ParseReply for return-code specs, and ItemTypeOf and ItemOf for typed capability
 * items. Two subkeys are enumerated value by value, with each value name read as a capability
 * number: one gives per-capability refusals, the other starting values, and malformed entries are
 * skipped.
 */
#include "settings.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "fix32.h"
#include "platform/registry.h"
#include "twain_ds_ids.h"

namespace twain_ds {
namespace {

// The position in this array is the item type number, which follows the TWAIN TWTY_ codes (FIX32
// sits at 7, matching TWTY_FIX32). ItemTypeOf maps a name to its position and ItemTypeName maps a
// position back to its name.
constexpr const char* kItemTypeNames[] = {"INT8",  "INT16", "INT32", "UINT8", "UINT16", "UINT32", "BOOL",
                                          "FIX32", "FRAME", "STR32", "STR64", "STR128", "STR255"};

// Splits on any run of whitespace, so blank or missing text gives an empty vector, which callers
// treat as not set.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// A number in any base ("0x1101", "20"); nullopt when it is not one.
std::optional<TW_UINT32> Number(const std::string& text) {
  char* end = nullptr;
  // Base 0 accepts a 0x prefix and treats a leading 0 as octal, so "010" becomes 8. The empty
  // check is needed because strtoul on "" leaves end at the terminator. The upper bound matters
  // where unsigned long is 64 bits wide.
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<TW_UINT32>(value);
}

// "FAILURE <condition>", "CHECKSTATUS [<condition>]" or "CANCEL".
std::optional<ReplySpec> ParseReply(const std::vector<std::string>& words, size_t first) {
  // first is the index of the code word; the words before it belong to the caller, which passes 1
  // for refusals to skip their "set"/"get" word.
  if (words.size() <= first) return std::nullopt;
  ReplySpec reply;
  const std::string& code = words[first];
  if (code == "FAILURE") {
    reply.rc = TWRC_FAILURE;
  } else if (code == "CHECKSTATUS") {
    reply.rc = TWRC_CHECKSTATUS;
  } else if (code == "CANCEL") {
    reply.rc = TWRC_CANCEL;
  } else {
    return std::nullopt;
  }
  // Without a condition word the condition stays TWCC_SUCCESS, so "CANCEL" alone gives
  // {TWRC_CANCEL, TWCC_SUCCESS}. Any words after the condition are ignored.
  if (words.size() > first + 1) {
    const auto condition = Number(words[first + 1]);
    if (!condition) return std::nullopt;
    // Truncated to 16 bits, so "0x10001" gives condition 1.
    reply.condition = static_cast<TW_UINT16>(*condition);
  }
  return reply;
}

std::optional<TW_UINT16> ItemTypeOf(const std::string& name) {
  for (TW_UINT16 type = 0; type < std::size(kItemTypeNames); ++type) {
    if (name == kItemTypeNames[type]) return type;
  }
  return std::nullopt;
}

// The 32-bit item of `text` as `item_type`: FIX32 from a decimal number,
// the others from an integer.
std::optional<TW_UINT32> ItemOf(TW_UINT16 item_type, const std::string& text) {
  if (item_type == TWTY_FIX32) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return std::nullopt;
    return Fix32Item(value);
  }
  char* end = nullptr;
  // The value is not range-checked against the item type and is cut to 32 bits, so "-1" becomes
  // 0xFFFFFFFF even for UINT16.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') return std::nullopt;
  return static_cast<TW_UINT32>(value);
}

// A read-only view of one registry key. If the key fails to open, Dword gives nullopt, Text gives
// "" and ByCapability gives an empty map.
class Values {
 public:
  explicit Values(const std::string& path) { key_.open(HKEY_LOCAL_MACHINE, path); }

  std::optional<uint32_t> Dword(const char* name) const {
    DWORD number = 0;
    if (!key_.is_open() || key_.get_dword(name, number) != ERROR_SUCCESS) return std::nullopt;
    return number;
  }
  // Overwrites the value only when the DWORD exists, so the Settings defaults survive missing
  // values.
  void Read(const char* name, uint32_t& value) const { value = Dword(name).value_or(value); }
  void Read(const char* name, bool& value) const {
    // Booleans are stored as DWORDs; any nonzero number reads as true.
    uint32_t number = value ? 1 : 0;
    Read(name, number);
    value = number != 0;
  }
  std::string Text(const char* name) const {
    std::string text;
    if (key_.is_open()) key_.get_string(name, text);
    return text;
  }
  // Every value of the key as a capability number and its text.
  std::map<TW_UINT16, std::string> ByCapability() const {
    std::map<TW_UINT16, std::string> values;
    std::string name;
    // Enumerates by index until enum_value fails. Value names that are not numbers are skipped.
    // Names are cut to 16 bits, so two names mapping to one capability keep whichever comes later
    // in enumeration.
    for (DWORD i = 0; key_.is_open() && key_.enum_value(i, name) == ERROR_SUCCESS; ++i) {
      if (const auto cap = Number(name)) values[static_cast<TW_UINT16>(*cap)] = Text(name.c_str());
    }
    return values;
  }

 private:
  platform::RegKey key_;
};

}  // namespace

const char* ItemTypeName(TW_UINT16 item_type) {
  return item_type < std::size(kItemTypeNames) ? kItemTypeNames[item_type] : "?";
}

Settings ReadSettings() {
  Settings settings;
  const Values values(kSettingsKey);
  // An empty or missing Backend text keeps the default "scanner".
  if (const std::string backend = values.Text("Backend"); !backend.empty()) settings.backend = backend;
  values.Read("PageWidth", settings.page_width);
  values.Read("PageLength", settings.page_length);
  values.Read("Pages", settings.pages);
  values.Read("BedWidth", settings.bed_width);
  values.Read("BedHeight", settings.bed_height);
  values.Read("NoDS2", settings.no_ds2);
  values.Read("RefuseEntryPoints", settings.refuse_entry_points);
  // RefuseOpen has no default: its mere presence sets the field, even with value 0.
  if (const auto condition = values.Dword("RefuseOpen")) settings.refuse_open = static_cast<TW_UINT16>(*condition);
  values.Read("AcceptAny", settings.accept_any);
  const std::string units = values.Text("Units");
  // Missing or unrecognised text falls back to kInches.
  settings.units = units == "enumeration" ? UnitOffer::kEnumeration
                   : units == "array"     ? UnitOffer::kArray
                   : units == "range"     ? UnitOffer::kRange
                                          : UnitOffer::kInches;
  values.Read("XferMechStuck", settings.xfermech_stuck);
  settings.indicators_read_back = values.Text("IndicatorsReadBack");
  // Expects "dg dat msg" or "dg dat msg cap", e.g. "1 2 3 4". Any word that does not parse leaves
  // throw_on unset. dg keeps 32 bits, while dat, msg and cap are cut to 16.
  if (const auto words = Words(values.Text("Throw")); words.size() == 3 || words.size() == 4) {
    const auto dg = Number(words[0]), dat = Number(words[1]), msg = Number(words[2]);
    const auto cap = words.size() == 4 ? Number(words[3]) : std::nullopt;
    if (dg && dat && msg && (words.size() == 3 || cap)) {
      settings.throw_on = ThrowOn{*dg, static_cast<TW_UINT16>(*dat), static_cast<TW_UINT16>(*msg), std::nullopt};
      if (cap) settings.throw_on->cap = static_cast<TW_UINT16>(*cap);
    }
  }
  // A missing or malformed Enable text leaves the field nullopt, so enabling behaves normally.
  settings.enable = ParseReply(Words(values.Text("Enable")), 0);
  values.Read("EnableTimes", settings.enable_times);
  const std::string ready = values.Text("Ready");
  // Missing or unrecognised text falls back to kThread.
  settings.ready = ready == "enable"          ? Readiness::kInsideEnable
                   : ready == "callback"      ? Readiness::kCallback
                   : ready == "closereq"      ? Readiness::kCloseRequest
                   : ready == "never"         ? Readiness::kNever
                   : ready == "unknown-first" ? Readiness::kUnknownFirst
                                              : Readiness::kThread;
  settings.transfer_fail = ParseReply(Words(values.Text("TransferFail")), 0);
  values.Read("TransferFailRow", settings.transfer_fail_row);
  values.Read("ZeroWidth", settings.zero_width);
  values.Read("OverReport", settings.over_report);
  values.Read("Feeder", settings.feeder);
  values.Read("FeederLoaded", settings.feeder_loaded);
  values.Read("Trace", settings.trace);

  // Each value reads as "<on> <reply>", e.g. "get CHECKSTATUS" gives kGet with {TWRC_CHECKSTATUS,
  // TWCC_SUCCESS}. A first word other than set/get means any. A lone "FAILURE" is skipped because
  // its word is taken as the on-word and no reply follows.
  for (const auto& [cap, text] : Values(std::string(kSettingsKey) + "\\" + kRefuseSubkey).ByCapability()) {
    const std::vector<std::string> words = Words(text);
    const auto reply = ParseReply(words, 1);
    if (words.empty() || !reply) continue;
    const RefuseOn on = words[0] == "set" ? RefuseOn::kSet : words[0] == "get" ? RefuseOn::kGet : RefuseOn::kAny;
    settings.refusals[cap] = Refusal{on, *reply};
  }
  // Each value must be exactly "<TYPE> <value>", e.g. "UINT16 3" gives CapDefault{4, 3}. An
  // unknown type name or an unparsable value skips the entry.
  for (const auto& [cap, text] : Values(std::string(kSettingsKey) + "\\" + kDefaultsSubkey).ByCapability()) {
    const std::vector<std::string> words = Words(text);
    if (words.size() != 2) continue;
    const auto item_type = ItemTypeOf(words[0]);
    const auto item = item_type ? ItemOf(*item_type, words[1]) : std::nullopt;
    if (item) settings.defaults[cap] = CapDefault{*item_type, *item};
  }
  return settings;
}

}  // namespace twain_ds
