// The scan plan, step by step: the record's checks, the device mode and its
// pixel bound, the YCbCr switches, the host scaling, the padding to the
// device bound, the line limits of interlaced and long feeder pages, and the
// rules for pages and batch scanning.
#include "cmddriver/scan_plan.h"

#include <cstdint>
#include <new>

#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/record_geometry.h"

namespace cmddriver {

namespace {

// Rounds up to the next multiple, so round_up(1001, 16) is 1008 and round_up(0, 16) stays 0. The
// multiple must not be 0.
DWORD round_up(DWORD value, DWORD multiple) { return (value + multiple - 1) / multiple * multiple; }

// Refuses what no device scans: zero geometry, modes without a padding
// entry, and one-bit pixel counts off the application bound (0 counting as 1).
DWORD check_record(const ScanParam& r, const PixelBounds& bounds) {
  if (r.Xres == 0 || r.YRes == 0 || r.Width == 0 || r.PixelNum == 0 || r.Length == 0 || r.LineNum == 0 ||
      r.BitsPerPixel == 0 || r.ScanMode >= kApScanModes) {
    return kErrBadParameter;
  }
  if (is_one_bit_mode(r.ScanMode)) {
    // With an APBound of 8, a one-bit record of 1700 pixels gives 1700 % 8 = 4 and is refused with
    // kErrBadValue, while 1704 passes.
    const DWORD bound = bounds[r.ScanMode].APBound != 0 ? bounds[r.ScanMode].APBound : 1;
    if (r.PixelNum % bound != 0) return kErrBadValue;
  }
  return 0;
}

// Runs the plan's steps against one ScanPlan. ap_ and fw_ are references into plan.ap and plan.fw,
// so each step edits the application and device records in place, and later steps see what earlier
// ones changed.
class Planner {
 public:
  Planner(const ScanPlanInput& input, ScanPlan& plan)
      : in_(input), inquiry_(input.inquiry), plan_(plan), ap_(plan.ap), fw_(plan.fw) {}

  // The steps after the checks; false when one refused (plan.error set).
  bool Run();

 private:
  void SelectPixelBound();
  void ApplyYcc();
  // The device scans at (x, y), perhaps in another mode, and the host scales
  // to the application's geometry. False with 116 when the device line or
  // pixel count comes out 0.
  bool ScaleToDevice(WORD x, WORD y);
  bool PadToDeviceBound();
  void ApplyLineLimits();
  bool MakeResizeLines();
  void SetPagesAndBatch();

  const ScanPlanInput& in_;
  const InquiryData& inquiry_;
  ScanPlan& plan_;
  ScanParam& ap_;
  ScanParam& fw_;
  const bool adf_ = is_sheet_fed_method(in_.request.ScanMethod);
};

bool Planner::Run() {
  // An application resolution below the minimum is scanned at the minimum and scaled on the host
  // further down. YCC is therefore cleared before SelectPixelBound and ApplyYcc read it.
  if (ap_.Xres < in_.minResolution) plan_.ycc = false;
  // The command-form and continuous flags are read only when the record marks its extended bits
  // valid. Continuous scanning also needs a sheet-fed method.
  if (fw_.ExtScanParam & kExtScanValid) {
    plan_.scanCmdFlag = (fw_.ExtScanParam & kExtScanCommandForm) != 0;
    plan_.continuousScan = (fw_.ExtScanParam & kExtScanContinuous) != 0 && adf_;
  }
  SelectPixelBound();
  ApplyYcc();
  // A zero bound from the inquiry becomes 8 here. This also keeps the % and / by the bound in
  // ScaleToDevice and PadToDeviceBound away from zero.
  if (plan_.pixelBound == 0) plan_.pixelBound = 8;

  // At most two of the calls below run, and the later one replaces the ScaleVar of the earlier one
  // through emplace.
  if (ap_.ScanMode <= kScanModeColor) {
    // On mk900, a one-bit request with a colour filter or with a halftone pattern past the
    // device's count (for example pattern 5 with HalftoneNum 3) is scanned in grey at its own
    // resolution and made one-bit on the host.
    if (in_.mk900 && is_one_bit_mode(ap_.ScanMode) &&
        (ap_.ColorFilter != 0 || ap_.HTPatternNo > inquiry_.HalftoneNum)) {
      if (!ScaleToDevice(ap_.Xres, ap_.YRes)) return false;
    }
    if (ap_.Xres < in_.minResolution) {
      const auto min = static_cast<WORD>(in_.minResolution);
      if (!ScaleToDevice(min, min)) return false;
    } else if (in_.quirks.bDriverDoGamma && is_one_bit_mode(ap_.ScanMode)) {
      if (!ScaleToDevice(fw_.Xres, fw_.YRes)) return false;
    }
  }
  // Padding sees the pixel count that ScaleToDevice trimmed. The line limits rewrite
  // scale->dwSrcLine after scaling, and the saved resize lines are sized from the final rate.
  if (!PadToDeviceBound()) return false;
  ApplyLineLimits();
  if (!MakeResizeLines()) return false;

  // These are taken before SetPagesAndBatch, so its flatbed length clamp does not reach the saved
  // values.
  plan_.savedLineNum = fw_.LineNum;
  plan_.savedLength = fw_.Length;
  plan_.threePassDuplex = fw_.ScanMethod == kScanMethodFeederDuplex && bit(inquiry_.AbilityEx7, 5);
  DebugPrint(6, "Set_Scan_Parameter.b3passDuplex = %d", static_cast<int>(plan_.threePassDuplex));
  SetPagesAndBatch();
  return true;
}

// Chooses the bound from the device mode in fw_, not the application's mode. Grey and one-bit
// modes drop YCC, and colour modes drop the device colour filter.
void Planner::SelectPixelBound() {
  WORD& bound = plan_.pixelBound;
  switch (fw_.ScanMode) {
    case kScanModeLineArt:
      bound = inquiry_.LineartPixelBound;
      plan_.ycc = false;
      break;
    case kScanModeHalftone:
      // Pattern 0, or a number past HalftoneNum, selects the error-diffusion bound. This matches
      // the host conversion, which diffuses in those same cases.
      bound = (fw_.HTPatternNo == 0 || fw_.HTPatternNo > inquiry_.HalftoneNum) ? inquiry_.ErrorDiffusionPixelBound
                                                                               : inquiry_.HalftonePixelBound;
      plan_.ycc = false;
      break;
    case kScanModeGray:
      bound = fw_.BitsPerPixel == 4 ? inquiry_.Gray4BitsPixelBound : inquiry_.GrayPixelBound;
      plan_.ycc = false;
      break;
    case kScanModeColor3:
    case kScanModeColor:
      bound = inquiry_.ColorPixelBound;
      fw_.ColorFilter = 0;
      break;
    case kScanModeYcc:
      bound = inquiry_.ColorPixelBound;
      plan_.yccOutput = true;
      // A YCC request always sets yccOutput. The device itself scans YCC only when AbilityEx7 bit
      // 6 is set.
      plan_.ycc = bit(inquiry_.AbilityEx7, 6);
      fw_.ColorFilter = 0;
      break;
    case kScanModeJpegGray: bound = inquiry_.GrayPixelBound; break;
    default:
      if (is_jpeg_color_mode(fw_.ScanMode)) {
        bound = inquiry_.ColorPixelBound;
        plan_.jpegColor = true;
        fw_.ColorFilter = 0;
      }
      // Mode 5 has no bound of its own and keeps the one it finds.
      break;
  }
}

// Either switch makes the bound and the line count even: an odd bound of 3 becomes 6, and 1001
// lines become 1002. Output alone scans plain 24-bit colour.
void Planner::ApplyYcc() {
  WORD& bound = plan_.pixelBound;
  if (plan_.ycc) {
    bound = inquiry_.ColorPixelBound;
    if (bound & 1) bound *= 2;
    fw_.ScanMode = kScanModeYcc;
    fw_.BitsPerPixel = 24;
    fw_.LineNum = static_cast<WORD>(round_up(fw_.LineNum, 2));
  }
  if (plan_.yccOutput) {
    ap_.BitsPerPixel = 12;
    if (bound & 1) bound *= 2;
    fw_.LineNum = static_cast<WORD>(round_up(fw_.LineNum, 2));
    if (!plan_.ycc) {
      fw_.ScanMode = kScanModeColor;
      fw_.BitsPerPixel = 24;
    }
  }
}

// The one-bit and dropout tests read only ap_, which this never changes. A second call from
// PadToDeviceBound therefore makes the same mode choices.
bool Planner::ScaleToDevice(WORD x, WORD y) {
  WORD& bound = plan_.pixelBound;
  plan_.scaled = true;
  fw_.Xres = x;
  fw_.YRes = y;
  if (fw_.Xres != ap_.Xres) {
    // Only an X resolution change recomputes the counts. With Width 2550 and Xres 150, PixelNum is
    // 2550 * 150 / 300 = 1275. The length product goes through 64 bits.
    fw_.PixelNum = static_cast<WORD>(static_cast<DWORD>(fw_.Width) * fw_.Xres / 300);
    set_line_count(fw_, static_cast<DWORD>(static_cast<uint64_t>(length_of(fw_)) * fw_.YRes / 300));
  }
  if (is_one_bit_mode(ap_.ScanMode)) {
    fw_.ScanMode = kScanModeGray;
    fw_.BitsPerPixel = 8;
    bound = inquiry_.GrayPixelBound;
    if (ap_.ScanMode == kScanModeLineArt) plan_.hostLineart = true;
    if (ap_.ScanMode == kScanModeHalftone) plan_.hostHalftone = true;
  }
  // A grey or one-bit request whose filter differs from the device's is scanned as unfiltered
  // 24-bit colour, and the host keeps one channel. The colour bound then replaces the grey bound
  // set just above.
  if (ap_.ScanMode <= kScanModeGray && ap_.ColorFilter != fw_.ColorFilter) {
    plan_.hostDropout = true;
    fw_.ScanMode = kScanModeColor;
    fw_.BitsPerPixel = 24;
    fw_.ColorFilter = 0;
    bound = inquiry_.ColorPixelBound;
  }
  if (bound == 0) bound = 8;
  // Trims down to whole bounds, so 1275 pixels with a bound of 8 become 1272.
  fw_.PixelNum = static_cast<WORD>(fw_.PixelNum / bound * bound);
  // A window too small for one device line or one bound of pixels has no
  // scale to work with.
  if (fw_.PixelNum == 0 || line_count(fw_) == 0) {
    DebugPrint(4, "ScaleAPparamToFWparam. device PixelNum = %d, lines = %d", fw_.PixelNum, line_count(fw_));
    plan_.error = kErrBadParameter;
    return false;
  }
  ScaleVar& v = plan_.scale.emplace();
  plan_.resize = fw_.PixelNum != ap_.PixelNum;
  // Resampling takes the place of padding: a width padded earlier is marked not padded once the
  // pixel counts differ.
  if (plan_.resize && plan_.padded) plan_.padded->bPadded = 0;
  // Each axis keeps its own rate: a request whose axes scale differently
  // must not be resampled with one of them.
  v.dXRate = static_cast<double>(fw_.PixelNum) / ap_.PixelNum;
  v.dYRate = static_cast<double>(line_count(fw_)) / line_count(ap_);
  // These are fixed point with 1024 as 1.0, truncated. For example, 1272 device pixels for 2544
  // application pixels give dXRate 0.5 and lXRate 512.
  v.lXRate = static_cast<LONG>(v.dXRate * 1024);
  v.lYRate = static_cast<LONG>(v.dYRate * 1024);
  DebugPrint(4, "ScaleAPparamToFWparam.dXRate = %f, lXRate = %d", v.dXRate, v.lXRate);
  DebugPrint(4, "ScaleAPparamToFWparam.dYRate = %f, lYRate = %d", v.dYRate, v.lYRate);
  v.dwChannels = fw_.ScanMode <= kScanModeGray ? 1 : 3;
  v.dwSrcPix = fw_.PixelNum;
  v.dwSrcLine = line_count(fw_);
  v.dwDesPix = ap_.PixelNum;
  // A continuous scan has no last line, so the largest DWORD keeps the destination lines left from
  // running out.
  v.dwDesLine = plan_.continuousScan ? 0xFFFFFFFF : line_count(ap_);
  v.dwSrcBytesPerLine = bytes_per_line(fw_);
  v.dwDesBytesPerLine = bytes_per_line(ap_);
  DebugPrint(2, "scaleVar.dwDesPix = %d", v.dwDesPix);
  DebugPrint(2, "scaleVar.dwDesLine = %d", v.dwDesLine);
  DebugPrint(2, "scaleVar.dwSrcPix = %d", v.dwSrcPix);
  DebugPrint(2, "scaleVar.dwSrcLine = %d", v.dwSrcLine);
  return true;
}

bool Planner::PadToDeviceBound() {
  const WORD bound = plan_.pixelBound;
  if (fw_.PixelNum % bound == 0 || plan_.jpegColor || is_jpeg_mode(ap_.ScanMode)) return true;
  plan_.padded = PaddedWidth{1, ap_.PixelNum};
  // A mode past the end of the bounds table, or a zero DeviceBound, falls back to the pixel bound.
  const BYTE entry_bound = fw_.ScanMode < in_.bounds.size() ? in_.bounds[fw_.ScanMode].DeviceBound : 0;
  const DWORD device_bound = entry_bound != 0 ? entry_bound : bound;
  // With 1275 application pixels and a bound of 8, this is (159 + 1) * 8 = 1280 pixels. At an Xres
  // of 150, that gives a Width of 1280 * 300 / 150 = 2560.
  fw_.PixelNum = static_cast<WORD>((ap_.PixelNum / bound + 1) * device_bound);
  fw_.Width = static_cast<WORD>(fw_.PixelNum * 300.0 / ap_.Xres);
  const WORD max_width = fw_.ScanMethod == kScanMethodFlatbed ? inquiry_.FlatbedMaxWidth : inquiry_.ADFMaxWidth;
  // When the line is too wide for the method, the width is clamped and the job is scaled at the
  // application's resolution instead. Scaling trims to the bound and resamples back to the
  // application's pixel count.
  if (fw_.Width > max_width) {
    fw_.Width = max_width;
    fw_.PixelNum = static_cast<WORD>(static_cast<DWORD>(max_width) * fw_.Xres / 300);
    return ScaleToDevice(ap_.Xres, ap_.YRes);
  }
  return true;
}

void Planner::ApplyLineLimits() {
  const DWORD interlace = inquiry_.InterlaceLineNumber;
  if (interlace != 0) {
    const bool duplex = fw_.ScanMethod == kScanMethodFeederDuplex;
    const bool three_pass = duplex && bit(inquiry_.AbilityEx7, 5);
    if (duplex && !three_pass && inquiry_.AbilityEx5 != 0 && !is_jpeg_mode(fw_.ScanMode)) {
      // Only the low word of the line count is rounded: 1001 lines with an interlace of 16 become
      // 1008, and zero lines become one interlace.
      DWORD lines = round_up(fw_.LineNum, interlace);
      if (lines == 0) lines = interlace;
      fw_.LineNum = static_cast<WORD>(lines);
      DebugPrint(4, "Line Num for FW = %d", fw_.LineNum);
    } else if (inquiry_.ASICShadingTableType == 8) {
      set_line_count(fw_, round_up(line_count(fw_), 4));
    }
    if (plan_.scaled) plan_.scale->dwSrcLine = line_count(fw_);
  }
  const BYTE table_type = inquiry_.ASICShadingTableType;
  if ((table_type == 0x80 || table_type == 0x81) && fw_.YRes >= 600 && fw_.ScanMethod != kScanMethodFlatbed) {
    // The limit joins a low word and a high byte, so 16 + 65536 * 1 = 65552. A zero limit falls
    // back to ADFMaxLength.
    const DWORD hard = inquiry_.ADFHardMaxLength + 65536u * inquiry_.ADFHardMaxLengthHighByte;
    const DWORD limit = hard != 0 ? hard : inquiry_.ADFMaxLength;
    if (length_of(fw_) > limit) {
      fw_.Length = static_cast<WORD>(limit);
      fw_.HiWordLength = static_cast<WORD>(limit >> 16);
      // The division comes first, so a limit of 65552 at YRes 600 gives 218 * 600 = 130800 lines.
      set_line_count(fw_, limit / 300 * fw_.YRes);
    }
  }
}

// The rear side gets saved lines only for feeder duplex. If allocation fails, both sides are
// emptied and kErrNoMemory is set.
bool Planner::MakeResizeLines() {
  if (!plan_.scaled) return true;
  try {
    const DWORD saved = ResizeSavedSize(plan_.scale->dYRate, plan_.scale->dwSrcBytesPerLine);
    plan_.resizeLines[0].assign(saved, 0);
    if (fw_.ScanMethod == kScanMethodFeederDuplex) plan_.resizeLines[1].assign(saved, 0);
  } catch (const std::bad_alloc&) {
    plan_.resizeLines[0] = {};
    plan_.resizeLines[1] = {};
    plan_.error = kErrNoMemory;
    return false;
  }
  return true;
}

void Planner::SetPagesAndBatch() {
  const InquiryData& q = inquiry_;
  // A sheet-fed job with no page count becomes one page without batch scanning when the quirk
  // always asks for page scans, or when bHalvorn is clear and batch scanning is off.
  if (adf_ && fw_.byTotalPages == 0 &&
      (in_.quirks.bAlwaysPageScan || (!in_.quirks.bHalvorn && fw_.EnableBatchScan == 0))) {
    fw_.byTotalPages = 1;
    fw_.EnableBatchScan = 0;
  }
  const bool duplex = fw_.ScanMethod == kScanMethodFeederDuplex;
  // A duplex job with an odd page count asks for one more page, so 3 becomes 4.
  if (fw_.byTotalPages != 0 && (fw_.byTotalPages & 1) && duplex) ++fw_.byTotalPages;
  if (!duplex) fw_.ExtScanParam &= static_cast<WORD>(~kExtScanBothSides);
  if (fw_.ScanMethod == kScanMethodFlatbed) {
    fw_.byTotalPages = 0;
    fw_.BGline = 0;
    plan_.continuousScan = false;
    if (length_of(fw_) > q.FlatbedMaxLength) {
      fw_.Length = q.FlatbedMaxLength;
      fw_.HiWordLength = 0;
      fw_.LineNum = static_cast<WORD>(static_cast<DWORD>(q.FlatbedMaxLength) * fw_.YRes / 300);
      fw_.HiWordLineNum = 0;
      DebugPrint(5, "**Set_Scan_Parameter.Flatbed line oversize,new linenum=%d, len = %d", fw_.LineNum, fw_.Length);
    }
  }
  // Without AbilityEx3 bit 7, an unfiltered device scan in grey or a lower mode is given filter 2.
  if (!bit(q.AbilityEx3, 7) && fw_.ColorFilter == 0 && fw_.ScanMode <= kScanModeGray) {
    fw_.ColorFilter = 2;
    DebugPrint(6, "Set_Scan_Parameter.change pFWparam->ColorFilter = 2");
  }
  plan_.batchScan = in_.batchScan;
  if (in_.quirks.bForceNoBatchScan) {
    plan_.batchScan = false;
    return;
  }
  if (fw_.EnableBatchScan != 0) plan_.batchScan = true;
  const bool paged = fw_.byTotalPages == 1 || (fw_.byTotalPages == 2 && duplex);
  // EnableBatchScan cannot override this test. Batch scanning stays on only for sheet-fed jobs
  // without the command form, with both resolutions below 300, and without a one-sheet page count;
  // an Xres of 300, for example, turns it off.
  if (!(adf_ && !plan_.scanCmdFlag && fw_.Xres < 300 && fw_.YRes < 300 && !paged)) plan_.batchScan = false;
  // A three-pass duplex job reads its rear pages bottom-up after the page
  // is complete, which reading ahead does not serve.
  if (plan_.threePassDuplex) plan_.batchScan = false;
}

}  // namespace

// Only the fields listed here count. Line counts, length and page settings do not mark an image
// change.
bool ImageChanges(const ScanParam& a, const ScanParam& b) {
  return a.BitsPerPixel != b.BitsPerPixel || a.ColorFilter != b.ColorFilter || a.Invert != b.Invert ||
         a.Left != b.Left || a.PixelNum != b.PixelNum || a.ScanMethod != b.ScanMethod || a.ScanMode != b.ScanMode ||
         a.Width != b.Width || a.Xres != b.Xres || a.YRes != b.YRes || a.Contrast != b.Contrast ||
         a.Brightness != b.Brightness || a.Highlight != b.Highlight || a.Shadow != b.Shadow;
}

// A refused record returns with only the error set by this function. Otherwise both records start
// as the request, and a refusal from Run comes back through plan.error with accepted already true.
ScanPlan PlanScan(const ScanPlanInput& input) {
  ScanPlan plan;
  plan.error = check_record(input.request, input.bounds);
  if (plan.error != 0) return plan;
  plan.accepted = true;
  plan.imageChanged = ImageChanges(input.request, input.previous);
  plan.ap = plan.fw = input.request;
  plan.ycc = input.ycc;
  plan.pixelBound = input.pixelBound;
  Planner(input, plan).Run();
  return plan;
}

}  // namespace cmddriver
