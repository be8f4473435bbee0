// The settings change: an incoming settings document is checked against the
// model's full document, setting by setting, and the result (values brought
// into range, defaults chosen where nothing valid was chosen) becomes the
// model's document.
//
// All changes go to a working copy of the full document without its module
// settings; the model's own document is replaced only at the end, and the
// timer values are handed on only after the rebuild succeeded, so an abort
// leaves the model, its current settings, its engine data and the timer
// values as they were.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "lld/engine_settings.h"
#include "lld/function_trace.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/settings_change.h"

namespace lld {
namespace {

// Fixed-point scale: 1.0 is held as 1000000, so a step of 0.5 becomes 500000.
constexpr int64_t kFixedOne = 1000000;

// Keeps a store's cursor (and selection) across nested selections.
class KeepPosition {
 public:
  explicit KeepPosition(MSXML6StoreSTL& store) : store_(store), position_(store.GetPosition()) {}
  ~KeepPosition() {
    // With no captured position, the cursor stays wherever the scope left it.
    if (!position_) return;
    store_.SetPosition(position_);
    store_.FreePosition(position_);
  }
  // A copy would restore and free the same position twice.
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  MSXML6StoreSTL& store_;
  StorePosition* position_;
};

// Only the exact text "true" counts; "True", "1" and a missing attribute are all false.
bool IsTrue(MSXML6StoreSTL& store, const char16_t* attribute) {
  std::u16string value;
  return store.GetAttribute(attribute, value) && value == u"true";
}

// Only presence counts; the value, even an empty one, is ignored.
bool HasAttribute(MSXML6StoreSTL& store, const char16_t* attribute) {
  std::u16string value;
  return store.GetAttribute(attribute, value);
}

// Whether the current element or one of its ancestors is a module setting.
// Module settings may share the paths of ordinary ones; they never change
// the ordinary settings.
bool InModuleSetting(MSXML6StoreSTL& store) {
  // Walks upward from the current element; the cursor is restored afterwards, so callers keep
  // their place.
  KeepPosition keep(store);
  do {
    std::u16string name;
    // The walk stops at the document node, so attributes are never looked for above the root
    // element.
    if (!store.GetName(name) || name == u"#document") return false;
    if (HasAttribute(store, u"ModuleID")) return true;
  } while (store.SeekParent());
  return false;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Whether the whole text, blanks around it aside, is a number as
// ParseNumberC reads it: a sign, digits, optionally "." and digits.
bool IsPlainDecimal(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  const size_t digits = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  // No digit before the point rejects the text: "+", ".5" and an empty text all fail.
  if (i == digits) return false;
  if (i < text.size() && text[i] == u'.') {
    const size_t fraction = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    // A point must be followed by digits: "3." fails, "3.0" passes.
    if (i == fraction) return false;
  }
  // Any text left over, as in "1e3" or "2,5", rejects the whole text.
  return i == text.size();
}

// A number of the supported settings in fixed point (x 10^6, truncated).
int64_t Fixed(std::u16string_view text) { return static_cast<int64_t>(ParseNumberC(text) * kFixedOne); }

// Decimals written for a fixed-point part: 6 less its trailing zeros, 6 for 0.
int Decimals(int64_t fixed) {
  // Only the fractional part counts. 2500000 leaves 500000, and stripping five zeros gives 1
  // decimal; 1250000 leaves 250000, which gives 2.
  int64_t rest = std::llabs(fixed % kFixedOne);
  if (rest == 0) return 6;
  int digits = 6;
  while (rest % 10 == 0) {
    rest /= 10;
    --digits;
  }
  return digits;
}

}  // namespace

std::u16string FormatRangeValue(int64_t value, int64_t minimum, int64_t step) {
  char buffer[256];
  std::to_chars_result written{};
  // When both step and minimum are whole, the value is written as an integer by division, e.g.
  // 15000000 as "15".
  if (step % kFixedOne == 0 && minimum % kFixedOne == 0) {
    written = std::to_chars(buffer, buffer + sizeof(buffer), value / kFixedOne);
  } else {
    // At least one decimal is written, and a whole part counts as 6. Step 0.5 with minimum 0.5
    // gives max(1, 1, 1) = 1, so 2500000 is written as "2.5". Step 0.5 with minimum 0 gives max(1,
    // 6, 1) = 6.
    const int decimals = std::max({Decimals(step), Decimals(minimum), 1});
    written = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value) / kFixedOne,
                            std::chars_format::fixed, decimals);
  }
  return std::u16string(buffer, written.ptr);
}

std::optional<std::u16string> AdjustRangeValue(std::u16string_view text, int64_t lo, int64_t hi, int64_t step) {
  int64_t value = lo - 1;  // text that is not a number counts as below the minimum
  if (IsPlainDecimal(text)) {
    // Clamped just outside the bounds first, so that no client value
    // overflows the fixed point.
    const double clamped = std::clamp(ParseNumberC(text), static_cast<double>(lo - kFixedOne) / kFixedOne,
                                      static_cast<double>(hi + kFixedOne) / kFixedOne);
    // Worked example with lo 0 and hi 100000000 (100): the text "250" clamps to 101 and becomes
    // 101000000, which is above hi.
    value = static_cast<int64_t>(clamped * kFixedOne);
  }
  // Nothing is returned when the value already lies on the grid lo, lo+step, and so on up to hi;
  // the caller then keeps the client's own text.
  if (value >= lo && value <= hi && (value - lo) % step == 0) return std::nullopt;
  // A value above hi becomes hi, one below lo (or text that is not a number) becomes lo, and any
  // other value rounds down to the grid. With lo 0, step 500000 and value 1700000, 1700000 /
  // 500000 = 3, which gives 1500000, written as "1.5".
  int64_t adjusted = lo;
  if (value > hi) {
    adjusted = hi;
  } else if (value >= lo) {
    adjusted = lo + (value - lo) / step * step;
  }
  return FormatRangeValue(adjusted, lo, step);
}

// One call of SetCurrent: the stores and the result code.
class SettingsChange {
 public:
  // Holds references to the model and its store, so both must outlive the change; the working and
  // incoming stores belong to the change itself.
  SettingsChange(CQRMScannerSettingsBase& model, MSXML6StoreSTL& store) : model_(model), store_(store) {}

  // Returns 0, LLD_E_VALUE_ADJUSTED when some value had to be changed, or the first error code
  // met. The timers are filled only on the path that reaches the timer reads.
  DWORD Run(std::u16string_view settings, TimerValues& timers);

 private:
  // The rule of one incoming element (the incoming store's cursor is on it)
  // whose path the working copy has (its cursor is on that).
  using Rule = DWORD (SettingsChange::*)(const std::u16string& path);
  // Applies `rule` to every element `query` selects in the incoming
  // document that is no module setting and whose path the working copy has.
  DWORD ForEach(const char16_t* query, Rule rule);
  DWORD EnumRule(const std::u16string& path);
  DWORD ListRule(const std::u16string& path);
  DWORD RangeRule(const std::u16string& path);
  DWORD FrameRule(const std::u16string& path);
  DWORD GammaRule(const std::u16string& path);
  DWORD MatrixRule(const std::u16string& path);
  DWORD PrinterRule(const std::u16string& path);
  DWORD ReadTimer(const char16_t* query, DWORD& value);
  void EjectDirection();

  // Logs the format with its single text argument and returns the code, so a rule can end with
  // return Fail(...).
  DWORD Fail(DWORD code, const char16_t* format, const std::u16string& text = {}) {
    LogError(model_, format, text.c_str());
    return code;
  }
  // Once set, no later step clears it, and Run returns it when nothing fails.
  void Adjusted() { result_ = LLD_E_VALUE_ADJUSTED; }

  CQRMScannerSettingsBase& model_;
  MSXML6StoreSTL& store_;
  // Only the working copy is edited; store_ changes only at the end of Run.
  MSXML6StoreSTL working_;
  MSXML6StoreSTL incoming_;
  DWORD result_ = 0;
};

DWORD SettingsChange::ForEach(const char16_t* query, Rule rule) {
  // SeekNextMatch continues the selection made by Seek(query). KeepPosition puts the cursor back
  // on each match after its rule, so the rule's own moves don't disturb the iteration.
  for (bool found = incoming_.Seek(query); found; found = incoming_.SeekNextMatch()) {
    KeepPosition keep(incoming_);
    if (InModuleSetting(incoming_)) continue;
    const std::u16string path = GetNodePath(incoming_);
    // Seeking the same path leaves the working cursor on the model's element for the rule. A path
    // the model lacks is logged and skipped, not treated as an error.
    if (!working_.Seek(path.c_str())) {
      LogInfo(model_, u"SetCurrent skipping %s", path.c_str());
      continue;
    }
    // The first rule that fails ends the whole pass with its code.
    if (const DWORD error = (this->*rule)(path)) return error;
  }
  return 0;
}

DWORD SettingsChange::EnumRule(const std::u16string& path) {
  // Clears IsCurrent from every working value first, so only values this rule marks end up
  // current.
  if (!working_.SeekFirstChild()) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML - %s", path);
  }
  do {
    working_.RemoveAttribute(u"IsCurrent");
  } while (working_.SeekNextSibling());
  if (!incoming_.SeekFirstChild()) {
    return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad Enum (no items)- %s", path);
  }
  bool taken = false;
  do {
    // Unmarked values are skipped. The first marked one is applied; a second one stops the loop
    // and flags an adjustment, keeping the first.
    if (!IsTrue(incoming_, u"IsCurrent")) continue;
    if (taken) {
      LogError(model_, u"SetCurrent failed because of bad Enum (more then one current value)- %s", path.c_str());
      Adjusted();
      break;
    }
    const std::u16string value_path = GetNodePath(incoming_);
    // Seeking the value's path selects every working value at that path, and the loop below
    // compares their texts one match at a time.
    if (!working_.Seek(value_path.c_str())) {
      return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad Enum (bad tag)- %s", path);
    }
    std::u16string wanted;
    if (!incoming_.GetText(wanted)) {
      return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad Enum (bad value)- %s", path);
    }
    do {
      std::u16string text;
      if (!working_.GetText(text)) {
        return Fail(LLD_E_INTERNAL, u"SetCurrent failed because bad Supported settings XML- %s", path);
      }
      // Texts must match exactly: incoming "Back" marks only a working value whose text is "Back".
      if (text == wanted) {
        working_.SetAttribute(u"IsCurrent", u"true");
        taken = true;
        break;
      }
    } while (working_.SeekNextMatch());
  } while (incoming_.SeekNextSibling());
  // taken stays false when no value was marked, or when the marked text matched no working value.
  // In that case the first value with an IsDefault attribute becomes current, if there is one.
  if (!taken) {
    LogError(model_, u"SetCurrent failed because of bad Enum (no current value)- %s", path.c_str());
    // Seeks the enum again, because after the loops the working cursor may be on any value.
    if (working_.Seek(path.c_str()) && working_.SeekFirstChild()) {
      do {
        if (HasAttribute(working_, u"IsDefault")) {
          working_.SetAttribute(u"IsCurrent", u"true");
          break;
        }
      } while (working_.SeekNextSibling());
    }
    Adjusted();
  }
  return 0;
}

DWORD SettingsChange::ListRule(const std::u16string& path) {
  if (!working_.SeekFirstChild()) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML - %s", path);
  }
  do {
    // Both flags are cleared, so only the choices of this request survive.
    working_.RemoveAttribute(u"IsSet");
    working_.RemoveAttribute(u"IsSelected");
  } while (working_.SeekNextSibling());
  if (!incoming_.SeekFirstChild()) {
    return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad List (no items)- %s", path);
  }
  bool set = false;
  do {
    const std::u16string item_path = GetNodePath(incoming_);
    // A set item must exist in the working copy and carry an ID in the incoming document;
    // otherwise the whole change fails.
    if (IsTrue(incoming_, u"IsSet")) {
      if (!working_.Seek(item_path.c_str())) {
        return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad List (bad tag)- %s", path);
      }
      if (!HasAttribute(incoming_, u"ID")) {
        return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad List (no ID)- %s", path);
      }
      working_.SetAttribute(u"IsSet", u"true");
      set = true;
    }
    std::u16string name;
    incoming_.GetAttribute(u"Name", name);
    // Only these three kinds of list carry IsSelected across; for any other item, the incoming
    // IsSelected is ignored.
    if ((name == u"Stream" || name == u"ImageSource" || name == u"DocumentSource") &&
        IsTrue(incoming_, u"IsSelected") && working_.Seek(item_path.c_str())) {
      working_.SetAttribute(u"IsSelected", u"true");
    }
  } while (incoming_.SeekNextSibling());
  // When no item was set, the first item with IsSetByDefault is set, and no adjustment is reported
  // for it.
  if (!set && working_.Seek(path.c_str()) && working_.SeekFirstChild()) {
    do {
      if (HasAttribute(working_, u"IsSetByDefault")) {
        working_.SetAttribute(u"IsSet", u"true");
        break;
      }
    } while (working_.SeekNextSibling());
  }
  return 0;
}

DWORD SettingsChange::RangeRule(const std::u16string& path) {
  // A relative seek from the range element to its Value child, whose attributes hold the bounds.
  if (!working_.Seek(u"Value")) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML - %s", path);
  }
  std::u16string minimum;
  std::u16string maximum;
  std::u16string step;
  if (!working_.GetAttribute(u"Minimum", minimum)) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML(Min) - %s", path);
  }
  if (!working_.GetAttribute(u"Maximum", maximum)) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML(Max) - %s", path);
  }
  // A step that is missing or not positive in fixed point fails here, which also keeps the modulo
  // in AdjustRangeValue from dividing by zero.
  if (!working_.GetAttribute(u"Step", step) || Fixed(step) <= 0) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML(Step) - %s", path);
  }
  std::u16string text;
  if (!incoming_.GetValue(u"Value", text)) {
    return Fail(LLD_E_INVALID_XML, u"SetCurrent failed because of bad Range (no value)- %s", path);
  }
  // An adjusted text replaces the client's. An accepted text is written exactly as the client
  // spelled it, so " 5 " keeps its blanks.
  if (const auto adjusted = AdjustRangeValue(text, Fixed(minimum), Fixed(maximum), Fixed(step))) {
    LogError(model_, u"SetCurrent failed because of bad Range (value out of range)- %s", path.c_str());
    Adjusted();
    text = *adjusted;
  }
  if (!working_.SetText(text.c_str())) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because SetString failed- %s", path);
  }
  return 0;
}

DWORD SettingsChange::FrameRule(const std::u16string& path) {
  // The limits sit at the level of ImageSources: for a path A/ImageSources/X/Frame, the limits
  // element is A/Limits.
  const size_t sources = path.find(u"ImageSources");
  if (sources == std::u16string::npos || !working_.Seek((path.substr(0, sources) + u"Limits").c_str())) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings XML - %s", path);
  }
  const int64_t width = working_.GetValueInt(u"Width", -1);
  // When LongLength is present, it takes the place of Length as the longest frame.
  int64_t length = working_.GetValueInt(u"LongLength", -1);
  if (length == -1) length = working_.GetValueInt(u"Length", -1);
  const int64_t min_width = working_.GetValueInt(u"MinWidth", -1);
  const int64_t min_length = working_.GetValueInt(u"MinLength", -1);
  if (width == -1)
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings(Frame.Width) - %s", path);
  if (length == -1)
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings(Frame.Length) - %s", path);
  if (min_width == -1)
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings(Frame.MinWidth) - %s", path);
  if (min_length == -1)
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings(Frame.MinLength) - %s", path);
  if (!working_.Seek(path.c_str())) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because of bad Supported settings - %s", path);
  }
  // In 64 bits: no client value can overflow a sum.
  int64_t top = incoming_.GetValueInt(u"Top", -1);
  // Top must leave room for the minimum length: with length 1100 and min_length 100, top may be 0
  // to 1000, and anything else becomes 0.
  if (top < 0 || top > length - min_length) {
    LogError(model_, u"SetCurrent failed because of bad Frame.Top value - %s", path.c_str());
    Adjusted();
    top = 0;
  }
  if (!working_.SetValueInt(u"Top", static_cast<int>(top)))
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed to set Frame.Top - %s", path);
  int64_t left = incoming_.GetValueInt(u"Left", -1);
  if (left < 0 || left > width - min_width) {
    LogError(model_, u"SetCurrent failed because of bad Frame.Left value - %s", path.c_str());
    Adjusted();
    left = 0;
  }
  if (!working_.SetValueInt(u"Left", static_cast<int>(left)))
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed to set Frame.Left - %s", path);
  int64_t rows = incoming_.GetValueInt(u"Length", -1);
  // Checked against the settled top. With length 1100, top 1000 and rows 300, rows becomes 1100 -
  // 1000 = 100. A missing value (-1) falls below the minimum and becomes min_length.
  if (rows < min_length || top + rows > length) {
    LogError(model_, u"SetCurrent failed because of bad Frame.Length value - %s", path.c_str());
    Adjusted();
    rows = top + rows > length ? length - top : min_length;
  }
  if (!working_.SetValueInt(u"Length", static_cast<int>(rows)))
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed to set Frame.Length - %s", path);
  int64_t columns = incoming_.GetValueInt(u"Width", -1);
  if (columns < min_width || left + columns > width) {
    LogError(model_, u"SetCurrent failed because of bad Frame.Width value - %s", path.c_str());
    Adjusted();
    columns = left + columns > width ? width - left : min_width;
  }
  if (!working_.SetValueInt(u"Width", static_cast<int>(columns)))
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed to set Frame.Width - %s", path);
  // The overscan choice of each side travels with the frame.
  for (const char16_t* side : {u"Top", u"Left", u"Width", u"Length"}) {
    std::u16string overscan;
    {
      // Scoped so the incoming cursor is back on the frame before the next side is looked up.
      KeepPosition keep(incoming_);
      if (!incoming_.Seek(side) || !incoming_.GetAttribute(u"OverScan", overscan)) continue;
    }
    if (overscan.empty()) overscan = u"Off";
    if (overscan != u"Off" && overscan != u"On" && overscan != u"Auto") continue;
    KeepPosition keep(working_);
    if (working_.Seek(side)) working_.SetAttribute(u"OverScan", overscan.c_str());
  }
  return 0;
}

DWORD SettingsChange::GammaRule(const std::u16string&) {
  static const struct {
    const char16_t* name;
    const char16_t* parse_failed;
    const char16_t* set_failed;
  } kChannels[] = {
      {u"Red", u"SetCurrent failed to parse Red Gamma table - %s", u"SetCurrent failed to set Red Gamma table - %s"},
      {u"Green", u"SetCurrent failed to parse Green Gamma table - %s",
       u"SetCurrent failed to set Green Gamma table - %s"},
      {u"Blue", u"SetCurrent failed to parse Blue Gamma table - %s", u"SetCurrent failed to set Blue Gamma table - %s"},
      {u"Gray", u"SetCurrent failed to parse Gray Gamma table - %s", u"SetCurrent failed to set Gray Gamma table - %s"},
  };
  // Each channel is optional. A present one must first parse into a scratch table, so text that
  // fails to parse never reaches the working copy.
  for (const auto& channel : kChannels) {
    std::u16string text;
    if (!incoming_.GetValue(channel.name, text)) continue;
    BYTE scratch[kGammaSlotBytes];
    if (!model_.ParseGamma(text, scratch)) return Fail(LLD_E_INVALID_VALUE, channel.parse_failed, text);
    if (!working_.SetValue(channel.name, text.c_str())) return Fail(LLD_E_INTERNAL, channel.set_failed, text);
  }
  return 0;
}

DWORD SettingsChange::MatrixRule(const std::u16string&) {
  std::u16string text;
  incoming_.GetText(text);
  ColorMatrix scratch{};
  // The matrix is parsed into scratch only to check it; the working copy stores the client's text.
  if (!model_.ParseMatrix(text, scratch)) {
    return Fail(LLD_E_INVALID_VALUE, u"SetCurrent failed to parse 3x3 Matrix - %s", text);
  }
  if (!working_.SetText(text.c_str())) return Fail(LLD_E_INTERNAL, u"SetCurrent failed to set 3x3 Matrix - %s", text);
  return 0;
}

DWORD SettingsChange::PrinterRule(const std::u16string&) {
  std::u16string text;
  // A missing text leaves the working value as it was; only a failed write is an error.
  if (incoming_.GetText(text) && !working_.SetText(text.c_str())) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed to PrinterEscString - %s", text);
  }
  return 0;
}

DWORD SettingsChange::ReadTimer(const char16_t* query, DWORD& value) {
  if (!working_.Seek(query)) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because cannot find Timeout node in Supported settings");
  }
  // Reads the element's own integer with -1 as the fallback, so 0 minutes is valid and only a
  // negative or missing value fails.
  const LONG minutes = working_.GetInt(-1);
  if (minutes < 0) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because cannot find Timeout value in Supported settings");
  }
  value = static_cast<DWORD>(minutes);
  return 0;
}

void SettingsChange::EjectDirection() {
  // Goes on only when at least two DocumentSource items are set, with the cursor on the second. A
  // second item that is not a Feeder sends the cursor back to the first set item.
  if (!incoming_.Seek(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]") || !incoming_.SeekNextMatch()) return;
  std::u16string type;
  if (!incoming_.GetAttribute(u"Type", type) || type != u"Feeder") {
    incoming_.Seek(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]");
  }
  std::u16string direction;
  // Acts only when the chosen eject direction is Back; it then makes Front the current value of
  // the Tray source instead.
  if (!incoming_.GetValue(u"EjectDirection/Enum/Value[@IsCurrent=\"true\"]", direction) || direction != u"Back") return;
  if (!working_.Seek(u"//Item[@Name=\"DocumentSource\"][@ID=\"Tray\"]/EjectDirection/Enum") ||
      !working_.SeekFirstChild()) {
    return;
  }
  // Looks only at the first two values of the Tray enum, and flags an adjustment for each
  // attribute it changes.
  for (int i = 0; i < 2; ++i) {
    std::u16string text;
    working_.GetText(text);
    if (text == u"Front" && working_.SetAttribute(u"IsCurrent", u"true")) Adjusted();
    if (text == u"Back" && working_.RemoveAttribute(u"IsCurrent")) Adjusted();
    if (!working_.SeekNextSibling()) break;
  }
}

DWORD SettingsChange::Run(std::u16string_view settings, TimerValues& timers) {
  // Module settings are left out of the working copy that later becomes the model's document. A
  // bad model document is an internal error; a bad incoming one is an XML error.
  if (!store_.SeekRoot() || !CopyWithoutModuleItems(store_, working_)) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent cannot parse strXML");
  }
  if (!incoming_.LoadFromString(std::u16string(settings).c_str())) {
    return Fail(LLD_E_INVALID_XML, u"SetCurrent cannot parse strSettings");
  }
  static const struct {
    const char16_t* query;
    Rule rule;
  } kRules[] = {
      {u"//Enum", &SettingsChange::EnumRule},
      {u"//List", &SettingsChange::ListRule},
      {u"//Range", &SettingsChange::RangeRule},
      {u"//Frame", &SettingsChange::FrameRule},
      {u"//Gamma/EightBit", &SettingsChange::GammaRule},
      {u"//Matrix/TwelveBitMatrix", &SettingsChange::MatrixRule},
      {u"//PrinterEscString", &SettingsChange::PrinterRule},
  };
  // Rules run in this fixed order over the whole document, so every Enum is handled before any
  // List.
  for (const auto& step : kRules) {
    if (const DWORD error = ForEach(step.query, step.rule)) return error;
  }
  // Timers are read from the working copy after the rules, so they carry any range adjustment made
  // above. The sleep timer is required; the off timer is optional.
  if (const DWORD error = ReadTimer(u"//SleepTimeout/Range/Value", timers.sleep)) return error;
  timers.has_off = working_.Seek(u"//OffTimeout/Range/Value");
  if (timers.has_off) {
    if (const DWORD error = ReadTimer(u"//OffTimeout/Range/Value", timers.off)) return error;
  }
  EjectDirection();
  // The working copy becomes the model's document as the parse of its text.
  if (!store_.TakeDocumentOf(working_)) {
    LogError(model_, u"SetCurrent failed to parse new settings - %s", u"");
    model_.Reset();
    return LLD_E_INTERNAL;
  }
  // Rebuilds the model's current settings from the new document; the timers may be handed on only
  // after this succeeds.
  if (!model_.UpdateCurrent()) {
    return Fail(LLD_E_INTERNAL, u"SetCurrent failed because UpdateCurrent() failed");
  }
  return result_;
}

DWORD CQRMScannerSettingsBase::SetCurrent(std::u16string_view settings) {
  return Traced(*this, u"SetCurrent", [&]() -> DWORD {
    TimerValues timers;
    SettingsChange change(*this, m_Store);
    const DWORD result = change.Run(settings, timers);
    // Success and an adjustment both hand on the timers; any other code leaves the timer values
    // untouched.
    if (result != 0 && result != LLD_E_VALUE_ADJUSTED) return result;
    SetSleepTimeout(timers.sleep);
    if (timers.has_off) SetOffTimeout(timers.off);
    return result;
  });
}

}  // namespace lld
