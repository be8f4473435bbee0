/*
 * Moves scanner data between the device structures and the settings documents. Init stores the
 * inquiry and NVM data in the shared configuration and resets the settings. ApplyHardwareSettings
 * writes the NVM counters, timeouts and identity into each HardwareSettings node.
 * ConvertXmlToSettings finds up to two set document sources and fills a scan window, front and
 * rear gamma tables and a color matrix for each. ConvertXmlToSettingsForSource reads the stream's
 * values, runs each gamma entry through ToneCurve and passes the frame to ApplyWindowGeometry.
 * Conversion reads inquiry data from the shared configuration that Init filled.
 */
#include "lld/engine_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "lld/device_text.h"
#include "lld/log_lines.h"
#include "lld/scanner_configuration.h"
#include "lld/window_geometry.h"
#include "platform/wformat.h"
#include "platform/wide_string.h"

namespace lld {
namespace {

constexpr WORD kExtScanParamDefault = 0x9000;
constexpr WORD kExtDoubleFeedDetection = 0x10;
constexpr WORD kExtStopOnDoubleFeed = 0x8;
constexpr WORD kExtStopAndContinue = 0x400;
constexpr signed char kUltrasonicOther = static_cast<signed char>(0x80);
// Sizes taken from the structure fields, so DeviceText never reads past the serial or firmware
// field.
constexpr size_t kSerialBytes = sizeof(NvmData::SN);
constexpr size_t kFirmwareBytes = sizeof(ScannerAbilityEx::FirmwareVersion);

// Appended to an option's path to select its current enumerated value.
const char16_t kCurrentValue[] = u"/Enum/Value[@IsCurrent=\"true\"]";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Zero-padded to widths of 4, 2 and 2, separated by spaces.
std::u16string DateText(WORD year, WORD month, WORD day) {
  return platform::format_wide_c(u"%4.4d %2.2d %2.2d", static_cast<int>(year), static_cast<int>(month),
                                 static_cast<int>(day));
}

// Runs `fn` with the cursor on the first node `path` selects; the position
// is restored afterwards. False when nothing is selected.
template <class F>
bool AtNode(MSXML6StoreSTL& store, const std::u16string& path, F fn) {
  StorePosition* position = store.GetPosition();
  const bool found = store.Seek(path.c_str());
  if (found) fn();
  if (position) {
    store.SetPosition(position);
    store.FreePosition(position);
  }
  return found;
}

}  // namespace

// Parses without the locale: leading blanks, an optional sign, digits, then a fraction only when a
// digit follows the point. The first other character ends the number. No digits before the point
// gives 0, so ".5" is 0, "3." is 3 and " -2.50x" is -2.5.
double ParseNumberC(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::string number;
  while (i < text.size() && IsDigit(text[i])) number.push_back(static_cast<char>(text[i++]));
  if (number.empty()) return 0;
  if (i + 1 < text.size() && text[i] == u'.' && IsDigit(text[i + 1])) {
    number.push_back('.');
    for (++i; i < text.size() && IsDigit(text[i]); ++i) number.push_back(static_cast<char>(text[i]));
  }
  double value = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed).ec ==
      std::errc::result_out_of_range) {
    // Too large when a digit before the point is not 0, else too small.
    const bool too_large = number.find_first_not_of('0') < number.find('.');
    value = too_large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

// Brightness and contrast are centred on 128 and scaled by 1/128. Brightness pulls x toward 0 or
// toward 1, contrast bends each half around 0.5 through a power of 2h, and gamma is applied last.
// With 128, 128 and gamma 1, entry 64 gives x 0.251, h 0.251, p 0.502 and y 0.251, back to 64, so
// neutral settings return each entry unchanged.
BYTE ToneCurve(BYTE entry, BYTE brightness, BYTE contrast, double gamma) {
  double x = entry / 255.0;
  const double b = (brightness - 128) * 0.0078125;
  const double c = (contrast - 128) * 0.0078125;
  if (b < 0) {
    x = x * (b + 1);
  } else {
    x = x + (1 - x) * b;
  }
  double h = x > 0.5 ? 1 - x : x;
  if (h < 0) h = 0;
  // With 2h at most 1, an exponent below 1 (negative contrast) lifts values toward the midpoint,
  // and one above 1 pushes them away.
  const double p = c < 0 ? std::pow(2 * h, c + 1) : std::pow(2 * h, 1 / (1 - c));
  double y = p * 0.5;
  if (x > 0.5) y = 1 - y;
  // The final scale truncates rather than rounds.
  return static_cast<BYTE>(static_cast<int>(std::pow(y, 1 / gamma) * 255));
}

CScannerSettings_CX_OEM::CScannerSettings_CX_OEM() : CLogClientSet(u"CScannerSettings_CX_OEM LLD settings") {}

// The inquiry and NVM data are put in the shared configuration before Reset runs. held is set only
// once Reset succeeds; OpenScanner relies on it to open a scanner that another process has busy.
bool CScannerSettings_CX_OEM::Init(const ScannerAbilityEx& inquiry, const NvmData& nvm, std::u16string twain_version,
                                   std::u16string driver_version) {
  m_strTwainVersion = std::move(twain_version);
  m_strDriverVersion = std::move(driver_version);
  ScannerConfiguration& configuration = SharedConfiguration();
  configuration.inquiry = inquiry;
  configuration.nvm = nvm;
  if (!Reset()) {
    LogError(*this, u"Init failed because Reset() failed");
    return false;
  }
  configuration.held = true;
  return true;
}

void CScannerSettings_CX_OEM::SetSleepTimeout(DWORD value) {
  // Writes only to the shared NVM copy, narrowed to WORD, so values above 65535 wrap.
  SharedConfiguration().nvm.PowerSavingTime = static_cast<WORD>(value);
}

void CScannerSettings_CX_OEM::SetOffTimeout(DWORD value) {
  SetNvmPowerOffTime(SharedConfiguration().nvm, static_cast<WORD>(value));
}

bool CScannerSettings_CX_OEM::ApplyNvData() {
  // Applied to every HardwareSettings node in turn; the first node that fails ends the walk.
  for (bool found = m_Store.Seek(u"//HardwareSettings"); found; found = m_Store.SeekNextMatch()) {
    // The items below select nodes of their own: the walk over the matches
    // goes on from a recorded position.
    StorePosition* position = m_Store.GetPosition();
    const bool ok = ApplyHardwareSettings(m_Store);
    m_Store.SetPosition(position);
    m_Store.FreePosition(position);
    if (!ok) return false;
  }
  return true;
}

bool CScannerSettings_CX_OEM::ApplyHardwareSettings(MSXML6StoreSTL& store) {
  const ScannerConfiguration& configuration = SharedConfiguration();
  const NvmData& nvm = configuration.nvm;
  const PowerRanges& ranges = configuration.ranges;
  // A range node that is missing is skipped without error.
  auto set_range = [&](const char16_t* path, WORD minimum, WORD maximum, WORD fallback) {
    AtNode(store, path, [&] {
      store.SetAttributeInt(u"Minimum", minimum);
      store.SetAttributeInt(u"Maximum", maximum);
      store.SetAttributeInt(u"Default", fallback);
    });
  };
  auto set_int = [&](const char16_t* path, int value, const char16_t* message) {
    if (store.SetValueInt(path, value)) return true;
    LogError(*this, message, static_cast<int>(value));
    return false;
  };
  // A counter the document does not carry is not added.
  // Counters are unsigned, and the ADF's is the sum of two.
  auto set_counter = [&](const char16_t* path, uint64_t value, const char16_t* message) {
    // A node that reads back as -1, absent or holding -1, is left alone and counts as success.
    if (store.GetValueInt(path, -1) == -1) return true;
    // Written as decimal text so the 64-bit sum is not narrowed; only the logged value is cast to
    // int.
    if (store.SetValue(path, platform::to_utf16(std::to_string(value)).c_str())) return true;
    LogError(*this, message, static_cast<int>(value));
    return false;
  };
  auto set_text = [&](const char16_t* path, const std::u16string& value, const char16_t* message) {
    if (store.SetValue(path, value.c_str())) return true;
    LogError(*this, message, value.c_str());
    return false;
  };

  set_range(u"SleepTimeout/Range/Value", ranges.sleep_min, ranges.sleep_max, ranges.sleep_default);
  if (!set_int(u"SleepTimeout/Range/Value", nvm.PowerSavingTime, u"ApplyNvData failed to set PowerSavingTime = %d")) {
    return false;
  }
  set_range(u"OffTimeout/Range/Value", ranges.off_min, ranges.off_max, ranges.off_default);
  // The MK900's document has no power-off time: this one may fail.
  set_int(u"OffTimeout/Range/Value", NvmPowerOffTime(nvm), u"ApplyNvData failed to set PowerOffTime = %d");
  // The first counter that fails to be written ends the method with false.
  if (!set_counter(u"PadScanCount", nvm.PadScanCount, u"ApplyNvData failed to set PadScanCount = %d") ||
      !set_counter(u"RollerScanCount", nvm.RollerCount, u"ApplyNvData failed to set RollerCount = %d") ||
      !set_counter(u"ADFCount", uint64_t{nvm.ADFSingleModeScanCount} + nvm.ADFDuplexModeScanCount,
                   u"ApplyNvData failed to set ADFCount = %d") ||
      !set_counter(u"ADFSimplexCount", nvm.ADFSingleModeScanCount,
                   u"ApplyNvData failed to set ADFSingleModeScanCount = %d") ||
      !set_counter(u"ADFDuplexCount", nvm.ADFDuplexModeScanCount,
                   u"ApplyNvData failed to set ADFDuplexModeScanCount = %d") ||
      !set_counter(u"ADFMultifeedCount", nvm.MultifeedCount, u"ApplyNvData failed to set MultifeedCount = %d") ||
      !set_counter(u"ADFJamCount", nvm.JamCount, u"ApplyNvData failed to set JamCount = %d")) {
    return false;
  }
  // The flatbed counter's result is ignored; a feeder-only document lacks it.
  set_counter(u"FlatbedScanCount", nvm.FlatbedScanCount, u"ApplyNvData failed to set FlatbedScanCount = %d");
  // The && chain stops at the first text or number that cannot be set.
  return set_text(u"ProductName", m_strProductName, u"ApplyNvData failed to set ProductName = %s") &&
         set_text(u"VendorName", m_strVendorName, u"ApplyNvData failed to set VendorName = %s") &&
         set_int(u"ModelID", static_cast<int>(m_dwProductId), u"ApplyNvData failed to set ProductID = %i") &&
         set_int(u"VendorID", static_cast<int>(m_dwVendorId), u"ApplyNvData failed to set VendorID = %i") &&
         set_text(u"ScannerModel", m_strModelName, u"ApplyNvData failed to set ModelName = %s") &&
         set_text(u"SerialNumber", DeviceText(nvm.SN, kSerialBytes), u"ApplyNvData failed to set SerialNumber = %s") &&
         set_text(u"FirmwareVersion", DeviceText(configuration.inquiry.FirmwareVersion, kFirmwareBytes),
                  u"ApplyNvData failed to set FirmwareVersion = %s") &&
         set_text(u"DriverVersion", m_strDriverVersion, u"ApplyNvData failed to set DriverVersion = %s") &&
         set_text(u"TWAINDSVersion", m_strTwainVersion, u"ApplyNvData failed to set TWAINDSVersion = %s") &&
         set_text(u"DateOfManufacture", DateText(nvm.BornYear, nvm.BornMonth, nvm.BornDay),
                  u"ApplyNvData failed to set DateOfManufacture = %s") &&
         set_text(u"DateOfFirstScan", DateText(nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay),
                  u"ApplyNvData failed to set DateOfFirstScan = %s");
}

bool CScannerSettings_CX_OEM::ConvertSource(MSXML6StoreSTL& store, SourceData& out) {
  std::u16string type;
  // Both attributes are read at the cursor; a Type of "Flatbed" selects flatbed handling.
  if (!store.GetAttribute(u"ID", out.id) || !store.GetAttribute(u"Type", type)) {
    LogError(*this, u"ConvertXmlToSettings cannot find DocumentSource ID or type");
    return false;
  }
  return ConvertXmlToSettingsForSource(store, out.window, out.gamma.Side(true), out.gamma.Side(false), out.matrix,
                                       type == u"Flatbed");
}

// With two set sources, the one whose second match has type Feeder is moved first, so index 0 is
// the feeder. Both are converted into locals before any member is written, so a failed conversion
// leaves the previous windows, tables and matrices as they were.
bool CScannerSettings_CX_OEM::ConvertXmlToSettings(MSXML6StoreSTL& store) {
  m_bSecondSelected = false;
  if (!store.Seek(u"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) {
    LogError(*this, u"ConvertXmlToSettings cannot find current DocumentSource");
    return false;
  }
  m_bSecondConverted = false;
  std::u16string first_path = GetNodePath(store);
  std::u16string second_path;
  if (store.SeekNextMatch()) {
    std::u16string type;
    if (!store.GetAttribute(u"Type", type)) {
      LogError(*this, u"ConvertXmlToSettings cannot find DocumentSource type");
      return false;
    }
    second_path = GetNodePath(store);
    if (type == u"Feeder") std::swap(first_path, second_path);
  }
  SourceData first;
  if (!store.Seek(first_path.c_str()) || !ConvertSource(store, first)) return false;
  if (!second_path.empty()) {
    SourceData second;
    if (!store.Seek(second_path.c_str()) || !ConvertSource(store, second)) return false;
    m_Window[1] = second.window;
    std::memcpy(m_Gamma[1].Side(true), second.gamma.Side(true), kGammaSideTableBytes);
    std::memcpy(m_Gamma[1].Side(false), second.gamma.Side(false), kGammaSideTableBytes);
    m_Matrix[1] = second.matrix;
    m_SourceId[1] = second.id;
    m_bSecondConverted = true;
  }
  m_Window[0] = first.window;
  std::memcpy(m_Gamma[0].Side(true), first.gamma.Side(true), kGammaSideTableBytes);
  std::memcpy(m_Gamma[0].Side(false), first.gamma.Side(false), kGammaSideTableBytes);
  m_Matrix[0] = first.matrix;
  m_SourceId[0] = first.id;
  return true;
}

bool CScannerSettings_CX_OEM::ParseStreamGamma(MSXML6StoreSTL& store, const std::u16string& stream_path, BYTE scan_mode,
                                               BYTE* side) {
  struct Channel {
    const char16_t* query;
    const char16_t* missing;
    const char16_t* bad;
  };
  static const Channel kColor[] = {{u"//Gamma/EightBit/Red", u"ConvertXmlToSettings cannot find red gamma table",
                                    u"ConvertXmlToSettings failed to parse red gamma table"},
                                   {u"//Gamma/EightBit/Green", u"ConvertXmlToSettings cannot find green gamma table",
                                    u"ConvertXmlToSettings failed to parse green gamma table"},
                                   {u"//Gamma/EightBit/Blue", u"ConvertXmlToSettings cannot find blue gamma table",
                                    u"ConvertXmlToSettings failed to parse blue gamma table"}};
  static const Channel kGray = {u"//Gamma/EightBit/Gray", u"ConvertXmlToSettings cannot find gray gamma table",
                                u"ConvertXmlToSettings failed to parse gray gamma table"};
  // Every mode fills three slots: color reads red, green and blue, and any other mode reads the
  // gray table into all three.
  for (size_t slot = 0; slot < 3; ++slot) {
    const Channel& channel = scan_mode == kScanModeColor ? kColor[slot] : kGray;
    std::u16string table;
    if (!store.GetValue((stream_path + channel.query).c_str(), table)) {
      LogError(*this, channel.missing);
      return false;
    }
    if (!ParseGamma(table, side + slot * kGammaSlotBytes)) {
      LogError(*this, channel.bad);
      return false;
    }
  }
  return true;
}

bool CScannerSettings_CX_OEM::ConvertXmlToSettingsForSource(MSXML6StoreSTL& store, ScanWindow& window, BYTE* front,
                                                            BYTE* rear, ColorMatrix& matrix, bool flatbed) {
  auto fail = [&](const char16_t* message) {
    LogError(*this, message);
    return false;
  };
  const ScannerAbilityEx& inquiry = SharedConfiguration().inquiry;
  ScanParam& param = window.Param;
  // The window is cleared and the defaults are set before reading, so values the document lacks
  // keep these defaults.
  window = ScanWindow{};
  param.ExtIndex = 1;
  param.ExtSize = 2;
  param.ExtScanParam = kExtScanParamDefault;
  param.HTPatternNo = 1;
  param.Highlight = 255;
  param.Shadow = 0;
  param.RExp = param.GExp = param.BExp = 100;

  std::u16string text;
  if (!store.GetValue((std::u16string(u"OperatingModes") + kCurrentValue).c_str(), text)) {
    return fail(u"ConvertXmlToSettings cannot find current Operation mode for main source");
  }
  // Continuous feeding and length detection apply only to a feeder source.
  if (text == u"Continuous" && !flatbed) window.OptionFlags |= kWindowContinuousFeeding;
  if (store.GetValue((std::u16string(u"LengthDetection") + kCurrentValue).c_str(), text) && text == u"On" && !flatbed) {
    window.OptionFlags |= kWindowLengthDetection;
  }

  const std::u16string source_path = GetNodePath(store);
  LONG limits_width = 0;
  // Limits/Width is read from the member store at the same path, and AtNode puts its cursor back.
  AtNode(m_Store, source_path, [&] { limits_width = m_Store.GetValueInt(u"Limits/Width", 0); });
  if (limits_width == 0) return fail(u"ConvertXmlToSettings cannot find Limits/Width");

  // The double-feed sensor's sensitivity must be 0 to 2; level 1 maps to 0 and the others to
  // kUltrasonicOther. Both stop bits are cleared before the action sets at most one of them.
  if (store.Seek(u"Sensors/List/Item[@Type=\"DFD\"]")) {
    const int level = store.GetValueInt(u"Sensitivities/Range/Value", -1);
    if (level < 0 || level > 2) return fail(u"ConvertXmlToSettings cannot find DFD sensitivity");
    param.UltraSonicIntension = level == 1 ? 0 : kUltrasonicOther;
    if (!store.GetValue(u"IsEnabled", text)) return fail(u"ConvertXmlToSettings cannot find DFD state");
    if (text == u"On") param.ExtScanParam |= kExtDoubleFeedDetection;
    if (!store.GetValue(u"Action", text)) return fail(u"ConvertXmlToSettings cannot find DFD action mode");
    param.ExtScanParam &= static_cast<WORD>(~(kExtStopOnDoubleFeed | kExtStopAndContinue));
    if (text == u"Stop") param.ExtScanParam |= kExtStopOnDoubleFeed;
    if (text == u"StopAndContinue") param.ExtScanParam |= kExtStopAndContinue;
  }

  if (!store.Seek((source_path + u"//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]").c_str())) {
    return fail(u"ConvertXmlToSettings cannot find current image source");
  }
  std::u16string main_path = GetNodePath(store);
  std::u16string rear_path;
  // With a second image source, the main path becomes that second match unless its type is Back.
  if (store.SeekNextMatch()) {
    std::u16string rear_type;
    if (!store.GetAttribute(u"Type", rear_type))
      return fail(u"ConvertXmlToSettings cannot find second image source type");
    rear_path = GetNodePath(store);
    if (rear_type != u"Back") main_path = rear_path;
  }
  std::u16string main_type;
  if (!store.Seek(main_path.c_str()) || !store.GetAttribute(u"Type", main_type)) {
    return fail(u"ConvertXmlToSettings cannot find main image source type");
  }
  // Flatbed wins; otherwise two image sources give duplex, and one source gives rear for Back and
  // front for anything else.
  param.ScanMethod = flatbed                ? kScanMethodFlatbed
                     : !rear_path.empty()   ? kScanMethodFeederDuplex
                     : main_type == u"Back" ? kScanMethodFeederRear
                                            : kScanMethodFeederFront;

  if (!store.Seek((main_path + u"//Item[@Name=\"Stream\"][@IsSet=\"true\"]").c_str())) {
    return fail(u"ConvertXmlToSettings cannot find current stream");
  }
  // A missing bit depth fails, 24 gives color and 8 gives gray, and any other value gives 1-bit
  // line art.
  switch (store.GetAttributeInt(u"BitDepth", 0)) {
    case 0: return fail(u"ConvertXmlToSettings cannot find current bit depth");
    case 24: param.ScanMode = kScanModeColor, param.BitsPerPixel = 24; break;
    case 8: param.ScanMode = kScanModeGray, param.BitsPerPixel = 8; break;
    default: param.ScanMode = kScanModeLineArt, param.BitsPerPixel = 1; break;
  }

  FrameInput frame;
  frame.flatbed = flatbed;
  frame.limits_width = limits_width;
  // Left and top may be 0, but width and length must be at least 1.
  frame.left = store.GetValueInt(u"Frame/Left", -1);
  if (frame.left < 0) return fail(u"ConvertXmlToSettings cannot find Frame.Left");
  frame.top = store.GetValueInt(u"Frame/Top", -1);
  if (frame.top < 0) return fail(u"ConvertXmlToSettings cannot find Frame.Top");
  frame.width = store.GetValueInt(u"Frame/Width", -1);
  if (frame.width < 1) return fail(u"ConvertXmlToSettings cannot find Frame.Width");
  frame.length = store.GetValueInt(u"Frame/Length", -1);
  if (frame.length < 1) return fail(u"ConvertXmlToSettings cannot find Frame.Length");

  const std::u16string stream_path = GetNodePath(store);
  struct Edge {
    const char16_t* name;
    DWORD bit;
  };
  static const Edge kEdges[] = {{u"/Frame/Top", kWindowTopOverscan},
                                {u"/Frame/Left", kWindowLeftOverscan},
                                {u"/Frame/Width", kWindowWidthOverscan},
                                {u"/Frame/Length", kWindowLengthOverscan}};
  // An edge node without an OverScan attribute is skipped; On sets that edge's bit, and Auto sets
  // all four.
  for (const Edge& edge : kEdges) {
    if (!store.Seek((stream_path + edge.name).c_str()) || !store.GetAttribute(u"OverScan", text)) continue;
    if (text == u"On") window.OptionFlags |= edge.bit;
    if (text == u"Auto") {
      window.OptionFlags |= kWindowTopOverscan | kWindowLengthOverscan | kWindowLeftOverscan | kWindowWidthOverscan;
    }
  }
  if (!store.Seek(stream_path.c_str())) return fail(u"ConvertXmlToSettings cannot find current stream again");
  // The lookups below the stream start at the cursor when its path selects
  // the stream alone: the same nodes, without walking down from the root for
  // each.
  std::u16string stream = u".";
  // When the path matches more than one node, the full path is used for every lookup and the
  // cursor is put back on the first match.
  if (store.SeekNextMatch()) {
    stream = stream_path;
    store.Seek(stream_path.c_str());
  }
  auto value_of = [&](const char16_t* query) { return store.GetValueInt((stream + query).c_str(), -1); };
  frame.resolution = value_of(u"//Resolutions/Enum/Value[@IsCurrent=\"true\"]");
  if (frame.resolution < 1) return fail(u"ConvertXmlToSettings cannot find current resolution");
  param.Xres = param.YRes = static_cast<WORD>(frame.resolution);

  if (!ParseStreamGamma(store, stream, param.ScanMode, front)) return false;
  if (!store.GetValue((stream + u"//Matrix/TwelveBitMatrix").c_str(), text)) {
    return fail(u"ConvertXmlToSettings failed to find 3x3 matrix");
  }
  if (!ParseMatrix(text, matrix)) return fail(u"ConvertXmlToSettings failed to parse 3x3 matrix");

  if (!store.GetValue((stream + u"//Invert" + kCurrentValue).c_str(), text)) {
    return fail(u"ConvertXmlToSettings failed to find current Invert value");
  }
  // Invert is taken only for line art; other modes keep 0.
  param.Invert = text == u"On" && param.ScanMode == kScanModeLineArt ? 1 : 0;
  int brightness = value_of(u"//Brightness/Range/Value");
  if (brightness < 0) return fail(u"ConvertXmlToSettings failed to find current Brightness value");
  const int contrast = value_of(u"//Contrast/Range/Value");
  if (contrast < 0) return fail(u"ConvertXmlToSettings failed to find current Contrast value");
  if (!store.GetValue((stream + u"//GammaCorrection/Range/Value").c_str(), text)) {
    return fail(u"ConvertXmlToSettings failed to find current Gamma value");
  }
  const double gamma = ParseNumberC(text);
  struct Quality {
    const char16_t* query;
    const char16_t* missing;
  };
  static const Quality kExposure[] = {
      {u"//Exposure/Red/Range/Value", u"ConvertXmlToSettings failed to find current Exposure Red value"},
      {u"//Exposure/Green/Range/Value", u"ConvertXmlToSettings failed to find current Exposure Green value"},
      {u"//Exposure/Blue/Range/Value", u"ConvertXmlToSettings failed to find current Exposure Blue value"}};
  WORD* const exposure[] = {&param.RExp, &param.GExp, &param.BExp};
  for (size_t i = 0; i < 3; ++i) {
    const int value = value_of(kExposure[i].query);
    if (value < 0) return fail(kExposure[i].missing);
    *exposure[i] = static_cast<WORD>(value);
  }
  const int highlight = value_of(u"//Highlight/Range/Value");
  if (highlight < 0) return fail(u"ConvertXmlToSettings failed to find current Highlight value");
  const int shadow = value_of(u"//Shadow/Range/Value");
  if (shadow < 0) return fail(u"ConvertXmlToSettings failed to find current Shadow value");
  param.Highlight = static_cast<BYTE>(highlight);
  param.Shadow = static_cast<BYTE>(shadow);
  if (param.ScanMode == kScanModeLineArt) {
    const int threshold = value_of(u"//Threshold/Range/Value");
    if (threshold < 0) return fail(u"ConvertXmlToSettings failed to find current Threshold value");
    // For line art the threshold is folded into brightness: brightness 128 and threshold 128 give
    // (128 + 255 - 128) / 2 = 127.
    brightness = static_cast<BYTE>((brightness + 255 - threshold) / 2);
  }

  if (!store.GetValue((stream + u"//Filters" + kCurrentValue).c_str(), text)) {
    return fail(u"ConvertXmlToSettings failed to find current Filter value");
  }
  // A color filter is used only outside color mode: Red 1, Green 2, Blue 3, anything else 0.
  param.ColorFilter = param.ScanMode == kScanModeColor ? 0
                      : text == u"Red"                 ? 1
                      : text == u"Green"               ? 2
                      : text == u"Blue"                ? 3
                                                       : 0;

  // The curve of every byte value once, rather than of every table entry.
  std::array<BYTE, 256> curve;
  for (size_t value = 0; value < curve.size(); ++value) {
    curve[value] =
        ToneCurve(static_cast<BYTE>(value), static_cast<BYTE>(brightness), static_cast<BYTE>(contrast), gamma);
  }
  // Each front entry is looked up in the curve, so tone mapping runs after the table is parsed.
  for (size_t i = 0; i < kGammaSideTableBytes; ++i) front[i] = curve[front[i]];

  if (param.ScanMode == kScanModeLineArt) {
    if (!store.GetValue((stream + u"//BitDepthReductions" + kCurrentValue).c_str(), text)) {
      return fail(u"ConvertXmlToSettings failed to find current Bitdepth reduction value");
    }
    // Error diffusion takes the pattern after the last one the device reports. "HalftoneN" takes
    // pattern N + 1, so "Halftone2" gives 3 and fails when HalftoneNum is below 3. "Threshold"
    // keeps line art, and any other value fails.
    if (text == u"ErrorDiffusion") {
      param.ScanMode = kScanModeHalftone;
      param.HTPatternNo = static_cast<BYTE>(inquiry.HalftoneNum + 1);
    } else if (text.starts_with(u"Halftone")) {
      param.ScanMode = kScanModeHalftone;
      // Bounded before the conversion: a number past every pattern stays one.
      const double number = std::clamp(ParseNumberC(std::u16string_view(text).substr(8)), -256.0, 256.0);
      const int pattern = static_cast<int>(number) + 1;
      param.HTPatternNo = static_cast<BYTE>(pattern);
      if (pattern > inquiry.HalftoneNum) {
        LogError(*this, u"ConvertXmlToSettings failed because of bad HalftoneNum=%d",
                 static_cast<int>(inquiry.HalftoneNum));
        return false;
      }
    } else if (text != u"Threshold") {
      return fail(u"ConvertXmlToSettings failed because of unsupported Bitdepth reduction");
    }
  }

  // The first four geometry values are passed on as the overscan constants.
  const OverscanConstants constants{static_cast<LONG>(m_Geometry[0]), static_cast<LONG>(m_Geometry[1]),
                                    static_cast<LONG>(m_Geometry[2]), static_cast<LONG>(m_Geometry[3])};
  if (!ApplyWindowGeometry(window, frame, constants, inquiry)) {
    return fail(u"ConvertXmlToSettings failed because the device reports a pixel bound or optical resolution of 0");
  }

  if (!rear_path.empty()) {
    // The rear stream is chosen by type from the front's mode, where line art and halftone map to
    // Mono. Without a matching rear stream the scan falls back to front-only feeder.
    const char16_t* type = param.ScanMode <= kScanModeHalftone ? u"Mono"
                           : param.ScanMode == kScanModeGray   ? u"Gray"
                                                               : u"Color";
    if (store.Seek((rear_path + u"//Item[@Name=\"Stream\"][@Type=\"" + type + u"\"]").c_str())) {
      if (!ParseStreamGamma(store, GetNodePath(store), param.ScanMode, rear)) return false;
      // The rear table gets the same curve as the front.
      for (size_t i = 0; i < kGammaSideTableBytes; ++i) rear[i] = curve[rear[i]];
    } else {
      param.ScanMethod = kScanMethodFeederFront;
    }
  }
  return true;
}

}  // namespace lld
