// CDovrin: acceptance of the application's scan parameters. The device
// checks are the core's (lamp, job, feeder and paper, accessory); the device
// record is planned here against what the DeviceInformation stream offers
// (modes, resolutions, pixel and line bounds), with the core's conversions
// making up the difference, and applied as the core applies its own plan.
#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scan_plan.h"
#include "cmddriver/variants/dovrin.h"
#include "cmddriver/variants/dovrin_device_info.h"
#include "cmddriver/variants/dovrin_protocol.h"
#include "cmddriver/variants/tag_records.h"

namespace {

using cmddriver::bit;
using cmddriver::ScanPlan;
using cmddriver::ScanPlanInput;

// ExtScanParam bit 5: a 600 × 600 request is scanned at 600 × 300 (where
// the device sets its Y resolution apart) and stretched by the host.
constexpr WORD kExtScanHalfYAt600 = 0x0020;
constexpr WORD kHalfYResolution = 600;

// DeviceCapability byte 0.
constexpr BYTE kCapabilityYResolution = 0x02;  // the Y resolution is set apart from the X one
constexpr BYTE kCapabilityBatch = 0x80;        // the feeder scans in batches

// ScanMode codes of the DeviceInformation stream (1-3 grey through a filter).
constexpr uint64_t kCodeLineArt = 0;
constexpr uint64_t kCodeGray = 4;
constexpr uint64_t kCodeColor = 5;

constexpr WORD kMinPixelBound = 8;
// The widest device line: a read block holds two lines in 1 MiB.
constexpr DWORD kMaxDeviceLine = 524288;

DWORD round_up(DWORD value, DWORD multiple) { return (value + multiple - 1) / multiple * multiple; }

class Planner {
 public:
  Planner(const ScanPlanInput& input, const DovrinBlock& info, BYTE capability, ScanPlan& plan)
      : in_(input), info_(info), capability_(capability), plan_(plan), ap_(plan.ap), fw_(plan.fw) {}

  // The steps after the device checks; false when one refused (plan.error set).
  bool Run();

 private:
  int Check(DWORD tag, uint64_t value, uint64_t* lower, uint64_t* upper) const {
    return dovrin::CheckDeviceInfo(info_.data.get(), info_.length, tag, value, lower, upper);
  }
  WORD Scalar(DWORD tag) const {
    return static_cast<WORD>(GetTagScalar(FindTagRecord(info_.data.get(), info_.length, tag)));
  }
  bool Capable(BYTE mask) const { return (capability_ & mask) != 0; }
  bool Refuse(DWORD error) {
    plan_.error = error;
    return false;
  }
  bool CheckMode();
  bool CheckResolutions();
  bool ConvertToDevice();
  void PadToBound();
  void SetPagesAndBatch();

  const ScanPlanInput& in_;
  const DovrinBlock& info_;
  const BYTE capability_;
  ScanPlan& plan_;
  ScanParam& ap_;
  ScanParam& fw_;
  bool convert_ = false;  // the device scans otherwise and the host converts
  DWORD lineBoundary_ = 1;
};

bool Planner::Run() {
  plan_.ycc = in_.ycc && ap_.Xres >= in_.minResolution;
  plan_.pixelBound = in_.pixelBound != 0 ? in_.pixelBound : kMinPixelBound;
  if (!CheckMode() || !CheckResolutions()) return false;
  lineBoundary_ = std::max<WORD>(Scalar(dovrin::kTagLineBoundary), 1);
  if (convert_) {
    if (!ConvertToDevice()) return false;
  } else {
    PadToBound();
  }
  // A read block holds two device lines; a line of nothing or of more than
  // half a block cannot be read.
  const DWORD bpl = cmddriver::bytes_per_line(fw_);
  if (bpl == 0 || bpl > kMaxDeviceLine) {
    DebugPrint(1, "CDovrin::Set_Scan_Parameter. device line of %u bytes", bpl);
    return Refuse(kErrBadParameter);
  }
  SetPagesAndBatch();
  if (plan_.threePassDuplex) {
    // The reader takes a duplex sheet as one line-interlaced stream; a unit
    // that scans the rear side in a pass of its own cannot be read.
    DebugPrint(1, "CDovrin::Set_Scan_Parameter, duplex sheets scanned in separate passes cannot be read");
    return Refuse(kErrNotSupported);
  }
  return true;
}

bool Planner::CheckMode() {
  uint64_t lower = 0;
  uint64_t upper = 0;
  if (fw_.ScanMode == kScanModeLineArt) {
    const int answer = Check(dovrin::kTagScanMode, kCodeLineArt, &lower, &upper);
    if (answer == dovrin::kInfoUnsupported) return Refuse(kErrNotSupported);
    if (answer == dovrin::kInfoHolds) {
      plan_.pixelBound = std::max<WORD>(Scalar(dovrin::kTagLineartPixelBound), kMinPixelBound);
      return true;
    }
  }
  if (is_one_bit_mode(fw_.ScanMode)) {
    // The device scans grey and the host makes the line art or halftone
    // (the family's window has no halftone).
    fw_.ScanMode = kScanModeGray;
    convert_ = true;
  }
  uint64_t code = 0;
  DWORD boundTag = 0;
  const char* missing = nullptr;
  if (fw_.ScanMode == kScanModeGray) {
    code = fw_.ColorFilter != 0 ? fw_.ColorFilter : kCodeGray;
    boundTag = dovrin::kTagGrayPixelBound;
    missing = " #### Device no gray mode! Driver does not support Color To Gray! ###";
  } else if (is_color_mode(fw_.ScanMode)) {
    code = kCodeColor;
    boundTag = dovrin::kTagColorPixelBound;
    missing = " #### Device no COLOR mode! ###";
  } else {
    return true;
  }
  if (Check(dovrin::kTagScanMode, code, &lower, &upper) != dovrin::kInfoHolds) {
    DebugPrint(1, "%s", missing);
    return Refuse(kErrNotSupported);
  }
  const WORD bound = Scalar(boundTag);
  plan_.pixelBound = bound != 0 ? bound : kMinPixelBound;
  return true;
}

bool Planner::CheckResolutions() {
  if ((fw_.ExtScanParam & kExtScanHalfYAt600) != 0 && fw_.Xres == kHalfYResolution && fw_.YRes == kHalfYResolution &&
      Capable(kCapabilityYResolution)) {
    fw_.YRes = kHalfYResolution / 2;
    convert_ = true;
  }
  uint64_t lower = 0;
  uint64_t upper = 0;
  int answer = Check(dovrin::kTagXResolution, fw_.Xres, &lower, &upper);
  if (answer == dovrin::kInfoUnsupported) return Refuse(kErrNotSupported);
  if (answer == dovrin::kInfoNearest) {
    fw_.Xres = dovrin::ChooseNearest(fw_.Xres, lower, upper);
    convert_ = true;
  }
  if (!Capable(kCapabilityYResolution)) {
    fw_.YRes = fw_.Xres;
    if (fw_.YRes != ap_.YRes) convert_ = true;
    return true;
  }
  answer = Check(dovrin::kTagYResolution, fw_.YRes, &lower, &upper);
  if (answer == dovrin::kInfoUnsupported) {
    DebugPrint(1, " ##### YRes (%d) not supported #### ", fw_.YRes);
    return Refuse(kErrNotSupported);
  }
  if (answer == dovrin::kInfoNearest) {
    fw_.YRes = dovrin::ChooseNearest(fw_.YRes, lower, upper);
    convert_ = true;
  }
  return true;
}

bool Planner::ConvertToDevice() {
  const WORD bound = plan_.pixelBound;
  fw_.PixelNum = static_cast<WORD>(static_cast<DWORD>(fw_.Xres) * fw_.Width / 300 / bound * bound);
  cmddriver::set_line_count(
      fw_, round_up(static_cast<DWORD>(uint64_t{fw_.YRes} * cmddriver::length_of(fw_) / 300), lineBoundary_));
  // A window too small for one device line or one bound of pixels, or an
  // application record without pixels or lines, has no scale to work with.
  if (fw_.PixelNum == 0 || cmddriver::line_count(fw_) == 0 || ap_.PixelNum == 0 || cmddriver::line_count(ap_) == 0) {
    DebugPrint(4, "CDovrin::Set_Scan_Parameter. device PixelNum = %d, lines = %d", fw_.PixelNum,
               cmddriver::line_count(fw_));
    return Refuse(kErrBadParameter);
  }
  plan_.scaled = true;
  // The host resamples when either axis differs (a Y-only change too).
  plan_.resize = fw_.PixelNum != ap_.PixelNum || cmddriver::line_count(fw_) != cmddriver::line_count(ap_);
  cmddriver::ScaleVar& v = plan_.scale.emplace();
  // Each axis keeps its own rate: the Y rate comes from the line counts.
  v.dXRate = static_cast<double>(fw_.PixelNum) / ap_.PixelNum;
  v.dYRate = static_cast<double>(cmddriver::line_count(fw_)) / cmddriver::line_count(ap_);
  v.lXRate = static_cast<LONG>(v.dXRate * 1024);
  v.lYRate = static_cast<LONG>(v.dYRate * 1024);
  DebugPrint(4, "ScaleAPparamToFWparam.dXRate = %f, lXRate = %d", v.dXRate, v.lXRate);
  DebugPrint(4, "ScaleAPparamToFWparam.dYRate = %f, lYRate = %d", v.dYRate, v.lYRate);
  v.dwChannels = fw_.ScanMode <= kScanModeGray ? 1 : 3;
  if (is_one_bit_mode(ap_.ScanMode)) {
    fw_.ScanMode = kScanModeGray;
    fw_.BitsPerPixel = 8;
    if (in_.inquiry.GrayPixelBound != 0) plan_.pixelBound = in_.inquiry.GrayPixelBound;
    plan_.hostLineart = ap_.ScanMode == kScanModeLineArt;
    plan_.hostHalftone = ap_.ScanMode == kScanModeHalftone;
  }
  v.dwSrcPix = fw_.PixelNum;
  v.dwSrcLine = cmddriver::line_count(fw_);
  v.dwDesPix = ap_.PixelNum;
  v.dwDesLine = cmddriver::line_count(ap_);
  v.dwSrcBytesPerLine = cmddriver::bytes_per_line(fw_);
  v.dwDesBytesPerLine = cmddriver::bytes_per_line(ap_);
  try {
    const DWORD saved = cmddriver::ResizeSavedSize(v.dYRate, v.dwSrcBytesPerLine);
    plan_.resizeLines[0].assign(saved, 0);
    if (fw_.ScanMethod == kScanMethodFeederDuplex) plan_.resizeLines[1].assign(saved, 0);
  } catch (const std::bad_alloc&) {
    plan_.resizeLines[0] = {};
    plan_.resizeLines[1] = {};
    return Refuse(kErrNoMemory);
  }
  return true;
}

void Planner::PadToBound() {
  const WORD bound = plan_.pixelBound;
  if (ap_.PixelNum % bound != 0 && fw_.Xres != 0) {
    plan_.padded = cmddriver::PaddedWidth{1, ap_.PixelNum};
    const BYTE entry = fw_.ScanMode < in_.bounds.size() ? in_.bounds[fw_.ScanMode].DeviceBound : 0;
    const DWORD multiple = entry != 0 ? entry : bound;
    fw_.PixelNum = static_cast<WORD>((ap_.PixelNum / bound + 1) * multiple);
    fw_.Width = static_cast<WORD>(static_cast<DWORD>(fw_.PixelNum) * 300 / fw_.Xres);
  }
  cmddriver::set_line_count(fw_, round_up(cmddriver::line_count(fw_), lineBoundary_));
}

void Planner::SetPagesAndBatch() {
  const InquiryData& q = in_.inquiry;
  plan_.savedLineNum = fw_.LineNum;
  plan_.savedLength = fw_.Length;
  const bool adf = is_sheet_fed_method(fw_.ScanMethod);
  const bool duplex = fw_.ScanMethod == kScanMethodFeederDuplex;
  if (adf && fw_.byTotalPages == 0 &&
      (in_.quirks.bAlwaysPageScan || (!in_.quirks.bHalvorn && fw_.EnableBatchScan == 0))) {
    fw_.byTotalPages = 1;
    fw_.EnableBatchScan = 0;
  }
  if (!Capable(kCapabilityBatch)) fw_.EnableBatchScan = 0;
  if (fw_.byTotalPages != 0 && (fw_.byTotalPages & 1) && duplex) ++fw_.byTotalPages;
  if (!duplex) fw_.ExtScanParam &= static_cast<WORD>(~kExtScanBothSides);
  if (adf && (fw_.ExtScanParam & kExtScanValid) != 0) {
    plan_.scanCmdFlag = (fw_.ExtScanParam & kExtScanCommandForm) != 0;
    plan_.continuousScan = (fw_.ExtScanParam & kExtScanContinuous) != 0;
  }
  if (fw_.ScanMethod == kScanMethodFlatbed) {
    if (cmddriver::length_of(fw_) > q.FlatbedMaxLength) {
      fw_.Length = q.FlatbedMaxLength;
      fw_.HiWordLength = 0;
      fw_.LineNum = static_cast<WORD>(static_cast<DWORD>(q.FlatbedMaxLength) * fw_.YRes / 300);
      fw_.HiWordLineNum = 0;
      if (plan_.scale) plan_.scale->dwSrcLine = fw_.LineNum;
      DebugPrint(5, "**Set_Scan_Parameter.Flatbed line oversize,new linenum=%d, len = %d", fw_.LineNum, fw_.Length);
    }
    fw_.byTotalPages = 0;
    fw_.BGline = 0;
  }
  plan_.threePassDuplex = duplex && bit(q.AbilityEx7, 5);
  DebugPrint(6, "Set_Scan_Parameter.b3passDuplex = %d", static_cast<int>(plan_.threePassDuplex));
  if (!bit(q.AbilityEx3, 7) && fw_.ScanMode <= kScanModeGray && fw_.ColorFilter == 0) {
    fw_.ColorFilter = 2;
    DebugPrint(6, "Set_Scan_Parameter.change pFWparam->ColorFilter = 2");
  }
  if (in_.quirks.bForceNoBatchScan) {
    plan_.batchScan = false;
    return;
  }
  plan_.batchScan = in_.batchScan || fw_.EnableBatchScan != 0;
  const bool paged = fw_.byTotalPages == 1 || (fw_.byTotalPages == 2 && duplex);
  if (!adf || plan_.scanCmdFlag || fw_.Xres >= 300 || fw_.YRes >= 300 || paged) plan_.batchScan = false;
}

}  // namespace

BOOL CDovrin::Set_Scan_Parameter(ScanParam* param) {
  DebugPrint(3, "CDovrin::Set_Scan_Parameter, pParameter = 0x%08X", cmddriver::low32(param));
  if (const std::optional<BOOL> early = StartParameters(param, "CDovrin::")) return *early;
  if (!CheckLampReady()) return FALSE;
  if (!bInAPJobState && !Start_Scan_Job()) return FALSE;
  if (!CheckPaperAndAccessories(*param)) return FALSE;

  ScanParam request = *param;
  if (request.YRes == 0) {
    DebugPrint(1, "Set_Scan_Parameter. *** YRes = 0 ***, driver set to XRes!");
    request.YRes = request.Xres;
  }
  ScanPlan plan;
  plan.accepted = true;
  plan.imageChanged = cmddriver::ImageChanges(request, *m_pAPparam) || request.BGline > m_pAPparam->BGline;
  plan.ap = plan.fw = request;
  const BYTE capability = m_DeviceCapability.length != 0 ? m_DeviceCapability.data[0] : 0;
  Planner(PlanInput(request), m_DeviceInformation, capability, plan).Run();
  const DWORD error = plan.error;
  ApplyScanPlan(std::move(plan));
  if (error != 0) {
    gErrorCode = error;
    return FALSE;
  }
  DebugPrint(5, "CDovrin::Set_Scan_Parameter =TRUE");
  return TRUE;
}
