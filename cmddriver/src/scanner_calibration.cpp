// CScanner: shading calibration before a page, the raw sensor data and
// raw-data control of the maintenance exports, and the flash RAM reads; with
// the numeric routines of the calibration.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/calibration.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/io_object.h"
#include "cmddriver/raw_control_blocks.h"
#include "cmddriver/scanner.h"

namespace cmddriver {

// Call once after each READ of this record, before any field is used. Only these WORD fields are
// converted; the byte fields are left as read.
void CaliFormat::swap_words() {
  pixelPerLine = SwapWord(pixelPerLine);
  RShading = SwapWord(RShading);
  GShading = SwapWord(GShading);
  BShading = SwapWord(BShading);
  RDarkShading = SwapWord(RDarkShading);
  GDarkShading = SwapWord(GDarkShading);
  BDarkShading = SwapWord(BDarkShading);
  TrueGray_ShadingTarget = SwapWord(TrueGray_ShadingTarget);
  TrueGray_DarkShading = SwapWord(TrueGray_DarkShading);
}

// Converts the positions that Get_Raw_Data_Info later uses as the pixel range.
void FwStatus::swap_words() {
  FB1stPixel = SwapWord(FB1stPixel);
  ADFFront1stPixel = SwapWord(ADFFront1stPixel);
  edgeIndex = SwapWord(edgeIndex);
}

// Logs each field as an int at level 6.
void CaliFormat::log() const {
  const struct {
    const char* name;
    DWORD value;
  } fields[] = {{"pixelPerLine", pixelPerLine},
                {"bytesPerChannel", bytesPerChannel},
                {"LineCount", LineCount},
                {"flag", flag},
                {"ability1", ability1},
                {"rGain", rGain},
                {"gGain", gGain},
                {"bGain", bGain},
                {"RShading", RShading},
                {"GShading", GShading},
                {"BShading", BShading},
                {"RDarkShading", RDarkShading},
                {"GDarkShading", GDarkShading},
                {"BDarkShading", BDarkShading},
                {"TrueGray_Gain", TrueGray_Gain},
                {"TrueGray_ShadingTarget", TrueGray_ShadingTarget},
                {"TrueGray_DarkShading", TrueGray_DarkShading}};
  for (const auto& field : fields) DebugPrint(6, "caliFormat.%-22s=%d", field.name, static_cast<int>(field.value));
}

// Multi-byte fields are little-endian, because put writes the low byte first. For example, ppl
// 2550 with 2 bytes per channel gives 16 bits, 7650 samples, and 5100 at offset 14. A sample count
// above 0xFFFF is split: the low 16 bits go at offset 12 and the high bits at 33. Grey data are
// dumped three times, so their length is tripled and their ability is recorded as 0.
CaliDumpHeader MakeCaliDumpHeader(const CaliFormat& format, DWORD lines, DWORD dataBytes, DWORD ability, bool grey) {
  CaliDumpHeader h{};
  auto put = [&h](size_t offset, DWORD value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) h[offset + i] = static_cast<BYTE>(value >> (8 * i));
  };
  const DWORD bits = format.bytesPerChannel == 2 ? 16 : 8;
  const DWORD samples = 3 * DWORD{format.pixelPerLine};  // colour lines, or grey lines written three times
  std::memcpy(h.data(), "CALI", 4);
  put(4, 3, 2);
  put(6, bits, 2);
  put(8, lines, 2);
  put(10, format.pixelPerLine, 2);
  put(12, samples & 0xFFFF, 2);
  put(14, bits / 8 * format.pixelPerLine, 2);
  put(16, grey ? 3 * dataBytes : dataBytes, 4);
  put(20, grey ? 0 : ability, 4);
  put(33, samples >> 16, 2);
  return h;
}

// Sorts the samples in place, so the caller's order is lost, then drops count/8 samples from each
// end. For example, count 20 gives k = 2 and the mean of samples 2 to 17 over 16. Counts below 8
// give a plain mean, and count 0 gives 0.
DWORD TrimmedMean(BYTE* samples, DWORD count) {
  if (count == 0) return 0;
  std::sort(samples, samples + count);
  const DWORD k = count / 8;
  DWORD sum = 0;
  for (DWORD i = k; i < count - k; ++i) sum += samples[i];
  return sum / (count - 2 * k);
}

// The gain is fixed point, with 16384 as unity. For example, target 240 and white 200 give
// 240·16384/200 = 19660. The result is clamped to between 16384 and 65535, so it never drops below
// unity. A white of 0 is treated as 1.
WORD ShadingGain(DWORD target, WORD white) {
  constexpr DWORD kUnity = 16384;
  const DWORD gain = target * kUnity / (white == 0 ? 1u : white);
  return static_cast<WORD>(std::clamp<DWORD>(gain, kUnity, 0xFFFF));
}

// Bits 10 and 11 hold the whole part modulo 4, bit 12 holds the sign, and the low 10 bits hold the
// fraction in units of 1/1024. For example, −1.5 gives 0x400 | 0x1000 | 0x200 = 0x1600.
WORD CoefToFixed16(double coefficient) {
  const double magnitude = coefficient < 0 ? -coefficient : coefficient;
  const DWORD whole = static_cast<DWORD>(magnitude);
  const DWORD fraction = static_cast<DWORD>((magnitude - whole) * 1024);
  return static_cast<WORD>((whole & 0x3) << 10 | (coefficient < 0 ? 0x1000u : 0u) | (fraction & 0x3FF));
}

// Keeps the high byte of each host-order value. It writes inputBytes/2 output bytes.
void Convert16To8Bit(const WORD* input, BYTE* output, DWORD inputBytes) {
  for (DWORD i = 0; i < inputBytes / 2; ++i) output[i] = static_cast<BYTE>(input[i] >> 8);
}

// The first byte of each pair is the high byte of a big-endian sample.
void ConvertWire16To8Bit(const BYTE* input, BYTE* output, DWORD inputBytes) {
  for (DWORD i = 0; i < inputBytes / 2; ++i) output[i] = input[2 * i];
}

// Each entry is the integer mean of one of the `samples` positions over `rows` lines. Line r
// starts at r·samples·bytesPerSample, and the sums are kept in DWORDs. Zero rows gives all zeros.
std::vector<DWORD> RawColumnAverages(const BYTE* raw, DWORD rows, DWORD samples, DWORD bytesPerSample) {
  std::vector<DWORD> average(samples, 0);
  if (rows == 0) return average;
  for (DWORD row = 0; row < rows; ++row) {
    const BYTE* line = raw + size_t{row} * samples * bytesPerSample;
    for (DWORD i = 0; i < samples; ++i) average[i] += load_be(line + size_t{i} * bytesPerSample, bytesPerSample);
  }
  for (DWORD& a : average) a /= rows;
  return average;
}

// Visits pixels from max(start, 0) to end − 1. Plane data use index c·ppl + p and interleaved data
// use 3p + c; for example, ppl 100, p 5, c 2 gives 205 or 17. The comparisons are strict, so a tie
// keeps the first pixel. The starting max and min come from the caller.
void RawExtremes(const std::vector<DWORD>& average, DWORD ppl, bool planes, LONG start, LONG end, RawInfo& info) {
  for (LONG p = std::max<LONG>(start, 0); p < end; ++p) {
    for (DWORD c = 0; c < 3; ++c) {
      const DWORD value = average[planes ? c * ppl + p : 3 * p + c];
      if (value > info.max[c]) {
        info.max[c] = static_cast<WORD>(value);
        info.maxIndex[c] = static_cast<WORD>(p);
      }
      if (value < info.min[c]) {
        info.min[c] = static_cast<WORD>(value);
        info.minIndex[c] = static_cast<WORD>(p);
      }
    }
  }
}

}  // namespace cmddriver

namespace {

using cmddriver::CaliDumpHeader;
using cmddriver::CaliFormat;

// Largest byte count asked for in one flash data READ.
constexpr DWORD kFlashChunk = 32768;
// A CaliFormat flag value that skips host calibration.
constexpr BYTE kNoHostCalibration = 3;
// A flag value that still calibrates while bScanCmdFlag is set.
constexpr BYTE kCalibrateAlways = 1;
// Grey dark targets are capped at this value.
constexpr WORD kGreyDarkCap = 5;
// Ability value written into the PRNU dump header.
constexpr DWORD kPrnuAbility = 1;

bool has(BYTE value, BYTE mask) { return (value & mask) != 0; }

// Dumps are written only at debug level 8 or above.
bool dumping() { return g_pDebugLog != nullptr && g_pDebugLog->level() >= 8; }

// Writes a dump file afresh: the header, then the data `copies` times.
void dump(const char* name, const CaliDumpHeader& header, const void* data, DWORD bytes, int copies = 1) {
  if (!dumping()) return;
  DebugCreateFile(8, name);
  DebugSaveFileBin(8, name, header.data(), static_cast<DWORD>(header.size()));
  // Grey data are written three times so the file matches a three-channel header.
  for (int i = 0; i < copies; ++i) DebugSaveFileBin(8, name, data, bytes);
}

// The layout of one calibration: L lines of S samples, colour as three planes
// of ppl samples or pixel-interleaved, grey as one channel of ppl samples.
struct CaliLayout {
  bool colour = false;
  bool planes = false;         // the data come as three planes
  bool upload_planes = false;  // the device takes one table per channel
  DWORD ppl = 0;
  DWORD S = 0;
  DWORD L = 0;

  // Grey data always give channel 0. With planes, ppl 100 and column 250 give channel 2.
  // Interleaved data give column mod 3.
  DWORD channel(DWORD column) const {
    if (!colour) return 0;
    return planes ? column / ppl : column % 3;
  }
};

// White and dark targets per channel (grey: the same choice in all three).
struct CaliTargets {
  WORD white[3];
  WORD dark[3];
};

CaliTargets colour_targets(const CaliFormat& f) {
  return {{f.RShading, f.GShading, f.BShading}, {f.RDarkShading, f.GDarkShading, f.BDarkShading}};
}

// A ColorFilter of 1 to 3 picks that channel's targets. Otherwise true grey picks the true-grey
// targets. Failing both, the green targets are used, with a white above 255 replaced by 240. In
// every case the dark target is then capped at 5.
CaliTargets grey_targets(const CaliFormat& f, BYTE ColorFilter, bool trueGray) {
  WORD white = f.GShading;
  WORD dark = f.GDarkShading;
  if (ColorFilter >= 1 && ColorFilter <= 3) {
    const CaliTargets rgb = colour_targets(f);
    white = rgb.white[ColorFilter - 1];
    dark = rgb.dark[ColorFilter - 1];
  } else if (trueGray) {
    white = f.TrueGray_ShadingTarget;
    dark = f.TrueGray_DarkShading;
  } else if (white > 255) {
    white = 240;
  }
  dark = std::min(dark, kGreyDarkCap);
  return {{white, white, white}, {dark, dark, dark}};
}

// The trimmed mean of each of the S columns of L lines of 8-bit samples.
void column_means(const BYTE* data, const CaliLayout& layout, std::vector<WORD>& means, std::vector<BYTE>& column) {
  // Column i of line l sits at l·S + i. The column buffer holds L bytes and is reused for each
  // column, since TrimmedMean sorts it; data itself is never reordered.
  for (DWORD i = 0; i < layout.S; ++i) {
    for (DWORD l = 0; l < layout.L; ++l) column[l] = data[size_t{l} * layout.S + i];
    means[i] = static_cast<WORD>(cmddriver::TrimmedMean(column.data(), layout.L));
  }
}

// The 8-bit samples of a calibration pass in place at the start of `raw`:
// 16-bit samples (big-endian on the wire) give their high byte.
void to_8bit_samples(std::vector<BYTE>& raw, DWORD bytesPerChannel, std::vector<WORD>& words) {
  // 8-bit data are left as they are. For 16-bit data, each big-endian pair is decoded into words,
  // and its high byte is written back to raw[i]. The first S·L bytes of raw then hold the 8-bit
  // samples.
  if (bytesPerChannel != 2) return;
  words.resize(raw.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<WORD>(cmddriver::load_be(&raw[2 * i], 2));
  cmddriver::Convert16To8Bit(words.data(), raw.data(), static_cast<DWORD>(raw.size()));
}

// `table` in the order the device takes: colour tables move between planes
// and pixel-interleaved order when the data's order differs from the upload's.
DWORD upload_order(const CaliLayout& layout, std::vector<WORD>& table, std::vector<BYTE>& scratch) {
  // Returns 0 when nothing needs moving or the conversion succeeds. The caller treats any other
  // value as out of memory. The conversion runs in place over the table's 2·S bytes.
  if (!layout.colour || layout.planes == layout.upload_planes) return 0;
  BYTE* bytes = reinterpret_cast<BYTE*>(table.data());
  const DWORD n = layout.S * 2;
  return layout.planes ? cmddriver::LineToPixelRGB16(bytes, bytes, n, layout.ppl, scratch)
                       : cmddriver::PixelToLineRGB16(bytes, bytes, n, layout.ppl, scratch);
}

// Logs the end of a calibration and passes its result on.
BOOL calibration_done(BOOL result) {
  DebugPrint(5, "CScanner::Do_Calibration=%d", result);
  return result;
}

// Byte 11 of the raw-data control block for a PRNU method.
BYTE prnu_method_code(BYTE method) {
  // Method 1 gives 1, method 2 gives 5, and anything else gives 0.
  switch (method) {
    case 1: return 1;
    case 2: return 5;
    default: return 0;
  }
}

// What one PRNU measurement reads from the device: the raw-data format, the
// first pixel positions and the raw lines of three channels.
struct PrnuRaw {
  CaliFormat f{};
  cmddriver::FwStatus status{};
  std::vector<BYTE> raw;

  DWORD pixels() const { return f.pixelPerLine; }
  // LineCount counts the three channel lines separately, so a LineCount of 30 gives 10 lines.
  DWORD lines() const { return f.LineCount / 3u; }
  DWORD samples() const { return 3 * pixels(); }
  // 0 where one READ cannot carry the samples.
  DWORD bytes() const { return cmddriver::RawDataReadLength(f); }
};

// The device exchange of a PRNU measurement by `method`; FALSE with
// gErrorCode set when a step failed.
BOOL read_prnu_raw(CIoObject& io, BYTE method, PrnuRaw& r) {
  // Only byte 11 depends on the method; the other bytes are fixed.
  BYTE control[16] = {0x02, 0x58, 100, 100, 100, 0, 0, 0, 4, 0, 1, prnu_method_code(method)};
  // Each step runs only if the previous one succeeded.
  BOOL result = io.SetSendCmd(kDataTypeRawControl, control, sizeof(control), 0, 0, 0, 0, 1);
  if (result) {
    result = io.SetReadCmd(kDataTypeRawFormat, &r.f, sizeof(r.f), 0, kDefaultReadDtq, 0, 0, 1);
    if (result) {
      r.f.swap_words();
      r.f.log();
    }
  }
  if (result) {
    result = io.SetReadCmd(kDataTypeFirmwareStatus, &r.status, sizeof(r.status), 0, kDefaultReadDtq, 0, 0, 1);
    r.status.swap_words();
    DebugPrint(6, "Get_Raw_Data_Info.FWstatus.FB1stPixel       = %d", r.status.FB1stPixel);
    DebugPrint(6, "Get_Raw_Data_Info.FWstatus.ADFFront1stPixel = %d", r.status.ADFFront1stPixel);
    DebugPrint(6, "Get_Raw_Data_Info.FWstatus.edgeIndex        = %d", r.status.edgeIndex);
  }
  // Without samples there are no averages to take, and samples that one READ
  // cannot carry are never asked for (nor their memory taken).
  if (result && (r.pixels() == 0 || r.lines() == 0 || r.bytes() == 0)) {
    DebugPrint(3, "******Get_Raw_Data_Info==>caliFormat.pixelPerLine=%d, LineCount=%d IS INVALID!!", r.f.pixelPerLine,
               r.f.LineCount);
    gErrorCode = kErrNotSupported;
    result = FALSE;
  }
  if (result) {
    try {
      // A failed allocation becomes kErrNoMemory rather than an exception.
      r.raw.resize(r.bytes());
      result = io.SetReadCmd(kDataTypeRawData, r.raw.data(), r.bytes(), 0, kDefaultReadDtq, 0, 0, 1);
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      result = FALSE;
    }
  }
  return result;
}

}  // namespace

// The three parameters are unused. The steps run in this order: read the format, possibly skip, an
// optional dark pass, the white pass, then the upload.
BOOL CScanner::Do_Calibration(BYTE, BYTE, BYTE) {
  DebugPrint(5, "CScanner::Do_Calibration");
  CaliFormat f{};
  if (!m_pIoObject->SetReadCmd(kDataTypeCaliFormat, &f, sizeof(f), 0, kDefaultReadDtq, 0, 0, 1)) {
    DebugPrint(5, "Do_Calibration. Read calibration format error = %d", gErrorCode.load());
    return FALSE;
  }
  f.swap_words();
  f.log();
  // Calibration is skipped, counting as success, in two cases: the flag is kNoHostCalibration, or
  // a scan command is active and the flag is not kCalibrateAlways.
  if (f.flag == kNoHostCalibration || (bScanCmdFlag && f.flag != kCalibrateAlways)) return calibration_done(TRUE);

  // Without pFWparam both values are 0, so colour then depends only on the three-channel bit.
  const BYTE deviceMode = pFWparam != nullptr ? pFWparam->ScanMode : 0;
  const BYTE colorFilter = pFWparam != nullptr ? pFWparam->ColorFilter : 0;
  CaliLayout layout;
  layout.colour = deviceMode >= kScanModeColor3 || has(f.ability1, cmddriver::kCaliThreeChannel);
  layout.planes = has(f.ability1, cmddriver::kCaliPlanes);
  // Whenever the device takes one table per channel the tables go as planes,
  // even when it also names interleaved tables.
  layout.upload_planes =
      has(f.ability1, cmddriver::kCaliTablePerChannel) || !has(f.ability1, cmddriver::kCaliInterleavedTable);
  layout.ppl = f.pixelPerLine;
  // For example, colour with ppl 2550 and LineCount 48 gives S = 7650 and L = 16.
  layout.S = layout.colour ? 3 * layout.ppl : layout.ppl;
  layout.L = layout.colour ? f.LineCount / 3u : f.LineCount;
  const DWORD H = cmddriver::CalibrationReadLength(f);
  // Without samples there are no means to take, and samples that one READ
  // cannot carry are never asked for (nor their memory taken).
  if (f.bytesPerChannel < 1 || f.bytesPerChannel > 2 || layout.ppl == 0 || layout.L == 0 || H == 0) {
    DebugPrint(3, "Do_Calibration. caliFormat IS INVALID: bytesPerChannel=%d, pixelPerLine=%d, LineCount=%d",
               f.bytesPerChannel, f.pixelPerLine, f.LineCount);
    gErrorCode = kErrNotSupported;
    return calibration_done(FALSE);
  }
  const bool darkPass = has(f.ability1, cmddriver::kCaliDarkPass);
  const bool grey = !layout.colour;
  const CaliTargets targets =
      layout.colour ? colour_targets(f) : grey_targets(f, colorFilter, (m_Inquiry.AbilityEx3 & 0x80) != 0);
  const int copies = grey ? 3 : 1;
  const DWORD dataAbility = f.ability1;

  std::vector<BYTE> raw, column, scratch;
  std::vector<WORD> words, dark, gain, darkUpload;
  try {
    raw.resize(H);
    column.resize(layout.L);
    // dark starts at zero and is read only when a dark pass ran.
    dark.assign(layout.S, 0);
    gain.resize(layout.S);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return calibration_done(FALSE);
  }
  char name[64];
  // The raw header describes L lines of H bytes. The table header describes one line of S 16-bit
  // entries.
  const CaliDumpHeader rawHeader = cmddriver::MakeCaliDumpHeader(f, layout.L, H, dataAbility, grey);
  const CaliDumpHeader tableHeader = cmddriver::MakeCaliDumpHeader(f, 1, layout.S * 2, dataAbility, grey);

  // One pass: the raw lines of data type `type`, dumped as "<prefix>_<ppl>x<lines>.raw",
  // then the trimmed mean of each column into `means`.
  auto read_pass = [&](WORD type, const char* prefix, std::vector<WORD>& means) {
    // A failed READ returns false and leaves `means` untouched.
    if (!m_pIoObject->SetReadCmd(type, raw.data(), H, 0, kDefaultReadDtq, 0, 0, layout.S)) return false;
    // The name uses the full LineCount, for example CalibRaw_2550x48.raw.
    std::snprintf(name, sizeof(name), "%s_%dx%d.raw", prefix, f.pixelPerLine, f.LineCount);
    dump(name, rawHeader, raw.data(), H, copies);
    to_8bit_samples(raw, f.bytesPerChannel, words);
    column_means(raw.data(), layout, means, column);
    return true;
  };

  if (darkPass) {
    if (!read_pass(kDataTypeCaliDark, "DarkCalibRaw", dark)) return calibration_done(FALSE);
    for (DWORD i = 0; i < layout.S; ++i) {
      const WORD target = targets.dark[layout.channel(i)];
      // The dark level minus its target, floored at zero. For example, a mean of 12 with target 5
      // gives 7, and a mean of 3 gives 0.
      dark[i] = dark[i] > target ? static_cast<WORD>(dark[i] - target) : 0;
    }
    // dark keeps the data order for the white subtraction below. darkUpload is the copy reordered
    // for the device.
    darkUpload = dark;
    if (upload_order(layout, darkUpload, scratch) != 0) {
      gErrorCode = kErrNoMemory;
      return calibration_done(FALSE);
    }
    dump(grey ? "DarkGrayShading.raw" : "DarkShading.raw", tableHeader, darkUpload.data(), layout.S * 2, copies);
  }

  const WORD whiteType = layout.colour ? kDataTypeCaliThreeChannels : kDataTypeCaliOneChannel;
  if (!read_pass(whiteType, "CalibRaw", gain)) return calibration_done(FALSE);
  for (DWORD i = 0; i < layout.S; ++i) {
    // The white value is the column mean plus one, minus the dark offset when one was measured.
    // For example, mean 199 with dark 7 gives 193, and target 240 then gives gain 20373.
    WORD white = static_cast<WORD>(gain[i] + 1);
    if (darkPass) white = static_cast<WORD>(white - dark[i]);
    gain[i] = cmddriver::ShadingGain(targets.white[layout.channel(i)], white);
  }
  if (upload_order(layout, gain, scratch) != 0) {
    gErrorCode = kErrNoMemory;
    return calibration_done(FALSE);
  }
  dump(grey ? "GrayShading.raw" : "WhiteShading.raw", tableHeader, gain.data(), layout.S * 2, copies);

  // Upload: 16-bit entries big-endian, one table per SEND.
  std::vector<BYTE> wire(size_t{layout.S} * 2);
  auto send = [&](const WORD* table, DWORD entries, WORD dtq) {
    // Entries go out big-endian. The dtq argument selects the table, and the count equals the
    // entry count.
    for (DWORD i = 0; i < entries; ++i) cmddriver::store_be(&wire[2 * size_t{i}], table[i], 2);
    return m_pIoObject->SetSendCmd(kDataTypeShading, wire.data(), entries * 2, 0, dtq, 0, 0, entries) != FALSE;
  };
  bool sent = true;
  if (layout.colour && layout.upload_planes) {
    // The three dark tables (dtq 3 to 5) go first, then the three white tables (dtq 0 to 2). Each
    // table is ppl entries at offset ch·ppl. Sending stops at the first failure.
    for (DWORD ch = 0; sent && darkPass && ch < 3; ++ch) sent = send(&darkUpload[ch * layout.ppl], layout.ppl, 3 + ch);
    for (DWORD ch = 0; sent && ch < 3; ++ch) sent = send(&gain[ch * layout.ppl], layout.ppl, ch);
  } else if (layout.colour) {
    // Interleaved colour sends one table of S entries for dark and one for white.
    if (darkPass) sent = send(darkUpload.data(), layout.S, 5);
    sent = sent && send(gain.data(), layout.S, 0x12);
  } else {
    // Grey sends ppl entries per table. The white dtq depends on upload_planes.
    if (darkPass) sent = send(darkUpload.data(), layout.ppl, 5);
    sent = sent && send(gain.data(), layout.ppl, layout.upload_planes ? 2 : 0x11);
  }
  return calibration_done(sent ? TRUE : FALSE);
}

BOOL CScanner::Get_Raw_Data_Info(RawInfo* info) {
  // info is read before any check, so it must point to a record.
  DebugPrint(5, "CScanner::Get_Raw_Data_Info in, PRNU method=%d", info->PRNUMethod);
  info->Ability1 = 3;
  for (int c = 0; c < 3; ++c) {
    info->max[c] = 0;
    // max starts at 0 and min at 0xFFFF, so the first pixel visited replaces both.
    info->min[c] = 0xFFFF;
    info->ave[c] = 0;
    info->maxIndex[c] = 0;
    info->minIndex[c] = 0;
  }
  PrnuRaw r;
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Get_Raw_Data_Info");
    if (!access) return FALSE;
    // Only the device exchange runs under the access scope. The averages are computed after it is
    // released.
    result = read_prnu_raw(*m_pIoObject, info->PRNUMethod, r);
  }
  if (!result) {
    DebugPrint(5, "CScanner::Get_Raw_Data_Info out");
    return FALSE;
  }
  const CaliFormat& f = r.f;
  const DWORD ppl = r.pixels();
  const DWORD C = r.lines();
  const DWORD N = r.samples();
  const DWORD bytes = r.bytes();
  const std::vector<BYTE>& raw = r.raw;
  char name[64];
  std::snprintf(name, sizeof(name), "PRNURaw_%dx%ld.dat", f.pixelPerLine, static_cast<long>(C));
  dump(name, cmddriver::MakeCaliDumpHeader(f, C, bytes, kPrnuAbility, false), raw.data(), bytes);

  // Column averages over the C lines; 16-bit samples are big-endian on the wire.
  std::vector<DWORD> average;
  // Only 1 or 2 bytes per channel are averaged.
  if (f.bytesPerChannel == 1 || f.bytesPerChannel == 2) {
    average = cmddriver::RawColumnAverages(raw.data(), C, N, f.bytesPerChannel);
  } else {
    DebugPrint(3, "******Get_Raw_Data_Info==>caliFormat.bytesPerChannel=%d IS INVALID!!", f.bytesPerChannel);
    gErrorCode = kErrNotSupported;
    result = FALSE;
  }

  if (result) {
    DWORD start = r.status.FB1stPixel;
    DWORD end = r.status.ADFFront1stPixel;
    // For example, with ppl 2550 an FB1stPixel of 3000 becomes 200, and an ADFFront1stPixel of 0
    // becomes 2550.
    if (start >= ppl) {
      DebugPrint(6, "***FW returns StartPixel = %d", static_cast<int>(start));
      start = 200;
    }
    if (end == 0 || end > ppl) {
      DebugPrint(6, "***FW returns wEndPixel = %d", static_cast<int>(end));
      end = ppl;
    }
    DebugPrint(6, "Get_Raw_Data_Info.StartPixel = %d, EndPixel = %d", static_cast<int>(start), static_cast<int>(end));
    // The data count as planes only when ability1 equals kRawDataPlanes exactly; it is not a bit
    // test.
    cmddriver::RawExtremes(average, ppl, f.ability1 == cmddriver::kRawDataPlanes, static_cast<LONG>(start),
                           static_cast<LONG>(end), *info);
  }
  static constexpr char kChannel[3] = {'R', 'G', 'B'};
  for (int c = 0; c < 3; ++c) {
    DebugPrint(6, "pRawInfo->max[%c] = %d", kChannel[c], info->max[c]);
    DebugPrint(6, "pRawInfo->min[%c] = %d", kChannel[c], info->min[c]);
    DebugPrint(6, "pRawInfo->ave[%c] = %d", kChannel[c], info->ave[c]);
    DebugPrint(6, "pRawInfo->maxIndex[%c] = %d", kChannel[c], info->maxIndex[c]);
    DebugPrint(6, "pRawInfo->minIndex[%c] = %d", kChannel[c], info->minIndex[c]);
  }
  DebugPrint(5, "CScanner::Get_Raw_Data_Info out");
  return result;
}

BOOL CScanner::Send_Raw_Data_Control(RawDataControl* control) {
  DebugPrint(5, "CScanner::Send_Raw_Data_Control in");
  // Shading_Calibration later builds its blocks from this copy. Nothing is sent here, and the call
  // always returns TRUE.
  std::memcpy(&m_RawDataControl, control, sizeof(m_RawDataControl));
  const RawDataControl& c = m_RawDataControl;
  DebugPrint(6, "lpRawDataControl->resolution    = %d", c.resolution);
  DebugPrint(6, "lpRawDataControl->rExposure     = %d", c.rExposure);
  DebugPrint(6, "lpRawDataControl->gExposure     = %d", c.gExposure);
  DebugPrint(6, "lpRawDataControl->bExposure     = %d", c.bExposure);
  DebugPrint(6, "lpRawDataControl->rGain         = %d", c.rGain);
  DebugPrint(6, "lpRawDataControl->gGain         = %d", c.gGain);
  DebugPrint(6, "lpRawDataControl->bGain         = %d", c.bGain);
  DebugPrint(6, "lpRawDataControl->carriageSteps = %d", static_cast<int>(c.carriageSteps));
  DebugPrint(6, "lpRawDataControl->lenseSteps    = %u", static_cast<unsigned>(c.lenseSteps));
  DebugPrint(6, "lpRawDataControl->RawDataMode   = %d", c.RawDataMode);
  DebugPrint(5, "CScanner::Send_Raw_Data_Control out");
  return TRUE;
}

// Sends two blocks within one access scope. The control block comes from the stored
// m_RawDataControl and status, and the optical unit block from its carriageSteps. The second SEND
// happens only if the first succeeded.
BOOL CScanner::Shading_Calibration(BYTE status) {
  DebugPrint(5, "CScanner::Shading_Calibration in, status=%d", status);
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Shading_Calibration");
    if (!access) return FALSE;
    std::array<BYTE, 16> control = cmddriver::RawControlBlock(m_RawDataControl, status);
    result = m_pIoObject->SetSendCmd(kDataTypeRawControl, control.data(), sizeof(control), 0, kDefaultReadDtq, 0, 0, 1);
    if (result) {
      std::array<BYTE, 8> unit = cmddriver::OpticalUnitBlock(m_RawDataControl.carriageSteps);
      DebugPrint(6, "OpticalUnit.carriageSteps1 = %d", unit[2]);
      DebugPrint(6, "OpticalUnit.carriageSteps2 = %d", unit[3]);
      DebugPrint(6, "OpticalUnit.carriageSteps3 = %d", unit[4]);
      result = m_pIoObject->SetSendCmd(kDataTypeOpticalUnit, unit.data(), sizeof(unit), 0, 0, 0, 0, 1);
    }
  }
  DebugPrint(5, "CScanner::Shading_Calibration out = %d", result);
  return result;
}

BOOL CScanner::Read_FlashRAM_Info(FlashRAMInfo* info) {
  DebugPrint(5, "CScanner::Read_FlashRAM_Info");
  // The whole record is zeroed first, so fields a failed READ leaves unwritten read as zero.
  std::memset(info, 0, sizeof(*info));
  BOOL result = FALSE;
  {
    const AccessScope access(*this, "Read_FlashRAM_Info");
    if (!access) return FALSE;
    auto log_record = [info](const char* side) {
      DebugPrint(2, "  %s.pFlashRAMInfo->Ability1 = 0x02x", side);
      DebugPrint(2, "  %s.pFlashRAMInfo->BytesPerUnit = %u", side, info->BytesPerUnit);
      for (int i = 0; i < 8; ++i) {
        DebugPrint(2, "  %s.pFlashRAMInfo->FlashRamSize[%d] = %u", side, i,
                   static_cast<unsigned>(info->FlashRamSize[i]));
      }
    };
    CaliFormat f{};
    result = m_pIoObject->SetReadCmd(kDataTypeFlashInfo, info, sizeof(*info), 0, kDefaultReadDtq, 0, 0, 1);
    if (result) {
      for (size_t i = 0; i < 8; ++i) info->FlashRamSize[i] = SwapDword(info->FlashRamSize[i]);
      log_record("FW");
      result = m_pIoObject->SetReadCmd(kDataTypeRawFormat, &f, sizeof(f), 0, kDefaultReadDtq, 0, 0, 1);
      if (result) {
        f.swap_words();
        f.log();
      } else {
        // Reset so that a failed READ leaves a zero size and unit.
        f = CaliFormat{};
      }
    }
    // These three fields are set even when a READ failed. For example, 2 bytes per channel and ppl
    // 2550 give 15300.
    info->Ability1 |= 4;
    info->BytesPerUnit = f.bytesPerChannel;
    info->FlashRamSize[2] = DWORD{f.bytesPerChannel} * f.pixelPerLine * 3;
    log_record("AP");
  }
  DebugPrint(5, "CScanner::Read_FlashRAM_Info = %d", result);
  return result;
}

BOOL CScanner::Read_FlashRAM_Data(BYTE* data, DWORD dwSize, BYTE bFRType) {
  DebugPrint(5, "CScanner::Read_FlashRAM_Data, dwSize = %d, bFRType = %d", static_cast<int>(dwSize), bFRType);
  BOOL result = TRUE;
  {
    const AccessScope access(*this, "Read_FlashRAM_Data");
    if (!access) return FALSE;
    // Reads into successive offsets of data, in chunks of at most 32768 bytes. For example, 70000
    // bytes become 32768, 32768 and 4464. Reading stops at the first failure, and a dwSize of 0
    // makes no READ and returns TRUE.
    for (DWORD done = 0; result && done < dwSize;) {
      const DWORD chunk = std::min(dwSize - done, kFlashChunk);
      result = m_pIoObject->SetReadCmd(kDataTypeFlashData, data + done, chunk, bFRType, kDefaultReadDtq, 0, 0, 1);
      done += chunk;
    }
  }
  DebugPrint(5, "CScanner::Read_FlashRAM_Data = %d", result);
  return result;
}
