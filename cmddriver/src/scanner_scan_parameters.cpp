// CScanner: acceptance of the application's scan parameters. The device
// checks (lamp, feeder, paper, accessories) run here; the translation into
// the device record and the host conversions that make up the difference
// are the scan plan's (cmddriver/scan_plan.h), which the object applies.
#include <optional>
#include <utility>

#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;
using cmddriver::low32;

constexpr BYTE kLampReady = 1;
constexpr BYTE kLampOff = 0;

}  // namespace

// Accepts a request in a fixed order. StartParameters may settle the call at once. Then the lamp,
// the JPEG capability, the job start and the paper checks can each stop it with FALSE, and only
// after them is a plan built. Any rejection sets gErrorCode. On success the device's page count is
// copied back into the caller's record.
BOOL CScanner::Set_Scan_Parameter(ScanParam* param) {
  DebugPrint(3, "CScanner::Set_Scan_Parameter, pParameter = 0x%08X", low32(param));
  // An engaged optional means the call is already decided; nullopt means the checks go on.
  if (const std::optional<BOOL> early = StartParameters(param, "")) return *early;
  if (!CheckLampReady()) return FALSE;
  // JPEG modes need bit 3 of the inquiry's YCbCrCapability; without it the request fails as a bad
  // parameter before any job is started.
  if (is_jpeg_mode(param->ScanMode) && !bit(m_Inquiry.YCbCrCapability, 3)) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  // A job is started here only when the application has not started one itself; on failure
  // gErrorCode stays as Start_Scan_Job left it.
  if (!bInAPJobState && !Start_Scan_Job()) return FALSE;
  if (!CheckPaperAndAccessories(*param)) return FALSE;

  cmddriver::ScanPlan plan = cmddriver::PlanScan(PlanInput(*param));
  // Only an error-free plan is tested for one-pass feeder duplex; a plan already in error falls
  // through and is reported after ApplyScanPlan.
  if (plan.error == 0 && plan.fw.ScanMethod == kScanMethodFeederDuplex && !plan.threePassDuplex &&
      !ReadsOnePassDuplex(plan.fw, plan.continuousScan)) {
    DebugPrint(1, "CScanner::Set_Scan_Parameter, duplex sheets of this unit cannot be read%s",
               plan.continuousScan ? " in a continuous scan" : "");
    gErrorCode = kErrNotSupported;
    return FALSE;
  }
  if (plan.error == 0 && plan.threePassDuplex &&
      (wants_both_sides(plan.ap.ExtScanParam) || is_jpeg_mode(plan.fw.ScanMode))) {
    // The rear side comes in a pass of its own after the front, and is read
    // bottom-up by whole lines: no read can hand out both sides of a sheet,
    // and a compressed rear has no lines to turn.
    DebugPrint(1, "CScanner::Set_Scan_Parameter, a three-pass duplex job cannot be read %s",
               is_jpeg_mode(plan.fw.ScanMode) ? "compressed" : "both sides per read");
    gErrorCode = kErrNotSupported;
    return FALSE;
  }
  // Saved before the move, since plan must not be read afterwards.
  const DWORD error = plan.error;
  // Applied even when plan.error is nonzero, so the conversion state is still reset and replaced;
  // ApplyScanPlan then leaves the job-level fields alone.
  ApplyScanPlan(std::move(plan));
  if (error != 0) {
    gErrorCode = error;
    return FALSE;
  }
  // pFWparam now holds plan.fw, so the caller sees the page count the plan gave the device.
  param->byTotalPages = pFWparam->byTotalPages;
  DebugPrint(5, "CScanner::Set_Scan_Parameter = TRUE");
  return TRUE;
}

bool CScanner::ReadsOnePassDuplex(const ScanParam& fw, bool) const {
  // The sides interleaved in chunks of lines; a compressed stream has no
  // lines to split by.
  return m_Inquiry.AbilityEx5 != 0 && !is_jpeg_mode(fw.ScanMode);
}

// Returns TRUE without changing any state while a job runs or a duplex rear page is pending.
// Returns FALSE with kErrBadParameter when the request or either stored record is null. Otherwise
// it sets bADFScan, empties both resize-line buffers and returns nullopt.
std::optional<BOOL> CScanner::StartParameters(const ScanParam* param, const char* prefix) {
  if (InJobState()) {
    DebugPrint(4,
               "%sSet_Scan_Parameter -- InJobState, just return, bInDriverJobState=%d, bInAPJobState=%d, return TRUE",
               prefix, static_cast<int>(bInDriverJobState), static_cast<int>(bInAPJobState));
    return TRUE;
  }
  if (IsDuplexRearPage()) {
    DebugPrint(4, "Set_Scan_Parameter --- duplex, return TRUE");
    return TRUE;
  }
  if (param == nullptr || m_pAPparam == nullptr || pFWparam == nullptr) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  bADFScan = is_sheet_fed_method(param->ScanMethod);
  m_ResizeLines[0] = {};
  m_ResizeLines[1] = {};
  return std::nullopt;
}

// Only kLampReady passes. An off lamp is switched on, but the call still fails with
// kErrLampNotReady, so the caller must try again once the lamp is ready. If the status read itself
// fails, gErrorCode stays as Get_Light_Status left it.
BOOL CScanner::CheckLampReady() {
  BYTE lamp = 0;
  if (!Get_Light_Status(&lamp)) return FALSE;
  if (lamp == kLampReady) return TRUE;
  if (lamp == kLampOff) Lamp_On(TRUE);
  gErrorCode = kErrLampNotReady;
  return FALSE;
}

// Copies into one value everything PlanScan reads: the request, the current application record,
// inquiry, quirks, bounds and the current conversion flags. PlanScan can then compare the request
// with the previous record without touching the object.
cmddriver::ScanPlanInput CScanner::PlanInput(const ScanParam& request) const {
  cmddriver::ScanPlanInput input;
  input.request = request;
  input.previous = *m_pAPparam;
  input.inquiry = m_Inquiry;
  input.quirks = m_Quirks;
  input.bounds = PixelBoundTable;
  input.minResolution = gMinResolution;
  input.mk900 = cmddriver::is_mk900(pSelectedDevice.Info);
  input.ycc = bYCC != FALSE;
  input.pixelBound = wPixelBound;
  input.batchScan = bBatchScan != FALSE;
  return input;
}

// A plan that was not accepted changes nothing. An accepted one first clears every conversion
// flag, then copies both records and the conversion state. The saved line count, saved length,
// three-pass flag and batch flag are taken only when plan.error is zero.
void CScanner::ApplyScanPlan(cmddriver::ScanPlan plan) {
  if (!plan.accepted) return;
  ClearConversionState();
  // bParamChanged is only raised here, not cleared, so a change marked earlier stays marked.
  if (plan.imageChanged) bParamChanged = TRUE;
  *m_pAPparam = plan.ap;
  *pFWparam = plan.fw;
  wPixelBound = plan.pixelBound;
  bYCC = plan.ycc;
  bYCCOutput = plan.yccOutput;
  bJPEGColor = plan.jpegColor;
  bScanCmdFlag = plan.scanCmdFlag;
  bContinuousScan = plan.continuousScan;
  bScaled = plan.scaled;
  bResize = plan.resize;
  bHostDropout = plan.hostDropout;
  bHostLineart = plan.hostLineart;
  bHostHalftone = plan.hostHalftone;
  if (plan.scale) scaleVar = *plan.scale;
  // Only the entry for the new application mode is set; ClearConversionState has already reset
  // bPadded on all of them.
  if (plan.padded) m_PaddedWidth[plan.ap.ScanMode] = *plan.padded;
  m_ResizeLines[0] = std::move(plan.resizeLines[0]);
  m_ResizeLines[1] = std::move(plan.resizeLines[1]);
  if (plan.error != 0) return;
  wSavedLineNum = plan.savedLineNum;
  wSavedLength = plan.savedLength;
  b3passDuplex = plan.threePassDuplex;
  bBatchScan = plan.batchScan;
}

// Also resets bCancel, so applying any accepted plan clears a pending cancel flag.
void CScanner::ClearConversionState() {
  bScaled = bResize = bHostDropout = bHostLineart = bHostHalftone = bYCCOutput = bJPEGColor = FALSE;
  for (PaddedWidth& entry : m_PaddedWidth) entry.bPadded = 0;
  bScanCmdFlag = FALSE;
  bContinuousScan = FALSE;
  bCancel = FALSE;
}

// Feeder methods check for the feeder, when bit 7 of AbilityEx4 allows it, and then for paper.
// Transparency checks the accessory's ready byte. Every other method passes with no exchange.
BOOL CScanner::CheckPaperAndAccessories(const ScanParam& param) {
  if (is_sheet_fed_method(param.ScanMethod)) {
    // The feeder status and the media check form one exchange with the device.
    DWORD error = 0;
    {
      // Access is held only inside this block, so gErrorCode is set after it is given back. If
      // access cannot be taken, FALSE returns with the error the scope left.
      const AccessScope access(*this, "Set_Scan_Parameter");
      if (!access) return FALSE;
      if (bit(m_Inquiry.AbilityEx4, 7)) {
        BYTE feeder = 0;
        // One byte of accessories data; bit 0 clear means no feeder.
        if (!m_pIoObject->SetReadCmd(kDataTypeAccessories, &feeder, 1, 0, kDefaultReadDtq, 0, 0, 1)) {
          error = gErrorCode;
        } else if (!bit(feeder, 0)) {
          error = kErrNoFeeder;
        }
      }
      // The media check is skipped after a feeder failure, so the first error is the one reported.
      if (error == 0) {
        BYTE media[2] = {};
        // The quirk selects a two-byte answer, but only byte 0 is tested, and 1 means paper
        // present.
        if (!m_pIoObject->MediaCheck(media, 0, m_Quirks.bMediaCheckRead2Bytes ? 2 : 1)) {
          error = gErrorCode;
        } else if (media[0] != 1) {
          error = kErrNoPaper;
        }
      }
    }
    if (error != 0) {
      gErrorCode = error;
      return FALSE;
    }
  } else if (param.ScanMethod == kScanMethodTransparency) {
    BYTE accessory[8] = {};
    if (!Detect_Other_Accessories(accessory, sizeof(accessory))) return FALSE;
    // Byte 1 of the accessory data must be 1 for the transparency unit to count as ready.
    if (accessory[1] != 1) {
      gErrorCode = kErrAccessoryNotReady;
      return FALSE;
    }
  }
  return TRUE;
}
