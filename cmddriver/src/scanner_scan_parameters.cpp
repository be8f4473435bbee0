// CScanner: acceptance of the application's scan parameters and their
// translation into the device record the window is built from, with the
// host-side scaling and conversions that make up the difference.
#include <cstdint>
#include <cstring>
#include <new>

#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/io_object.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;
using cmddriver::low32;

constexpr BYTE kLampReady = 1;
constexpr BYTE kLampOff = 0;

DWORD round_up(DWORD value, DWORD multiple) { return (value + multiple - 1) / multiple * multiple; }

// The fields whose change makes a new image.
bool image_changes(const ScanParam& a, const ScanParam& b) {
  return a.BitsPerPixel != b.BitsPerPixel || a.ColorFilter != b.ColorFilter || a.Invert != b.Invert ||
         a.Left != b.Left || a.PixelNum != b.PixelNum || a.ScanMethod != b.ScanMethod || a.ScanMode != b.ScanMode ||
         a.Width != b.Width || a.Xres != b.Xres || a.YRes != b.YRes || a.Contrast != b.Contrast ||
         a.Brightness != b.Brightness || a.Highlight != b.Highlight || a.Shadow != b.Shadow;
}

}  // namespace

BOOL CScanner::Set_Scan_Parameter(ScanParam* param) {
  DebugPrint(3, "CScanner::Set_Scan_Parameter, pParameter = 0x%08X", low32(param));
  if (InJobState()) {
    DebugPrint(4, "Set_Scan_Parameter -- InJobState, just return, bInDriverJobState=%d, bInAPJobState=%d, return TRUE",
               static_cast<int>(bInDriverJobState), static_cast<int>(bInAPJobState));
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

  BYTE lamp = 0;
  if (!Get_Light_Status(&lamp)) return FALSE;
  if (lamp != kLampReady) {
    if (lamp == kLampOff) Lamp_On(TRUE);
    gErrorCode = kErrLampNotReady;
    return FALSE;
  }
  if (is_jpeg_mode(param->ScanMode) && !bit(m_Inquiry.YCbCrCapability, 3)) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  if (!bInAPJobState && !Start_Scan_Job()) return FALSE;
  if (!CheckPaperAndAccessories(*param)) return FALSE;

  // Validity. Modes above 11 have no pixel-bound entry; the bounds are the
  // application bounds of the configuration, 0 counting as 1.
  if (param->Xres == 0 || param->YRes == 0 || param->Width == 0 || param->PixelNum == 0 || param->Length == 0 ||
      param->LineNum == 0 || param->BitsPerPixel == 0 || param->ScanMode >= kApScanModes) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  if (is_one_bit_mode(param->ScanMode)) {
    const DWORD bound = PixelBoundTable[param->ScanMode].APBound != 0 ? PixelBoundTable[param->ScanMode].APBound : 1;
    if (param->PixelNum % bound != 0) {
      gErrorCode = kErrBadValue;
      return FALSE;
    }
  }

  ClearConversionState();
  if (image_changes(*param, *m_pAPparam)) bParamChanged = TRUE;
  std::memcpy(m_pAPparam.get(), param, sizeof(ScanParam));
  std::memcpy(pFWparam.get(), param, sizeof(ScanParam));
  ScanParam& ap = *m_pAPparam;
  ScanParam& fw = *pFWparam;

  if (ap.Xres < gMinResolution) bYCC = FALSE;
  if (fw.ExtScanParam & kExtScanValid) {
    bScanCmdFlag = (fw.ExtScanParam & kExtScanCommandForm) != 0;
    bContinuousScan = (fw.ExtScanParam & kExtScanContinuous) != 0 && bADFScan;
  }
  SelectPixelBound();
  if (bYCC) {
    wPixelBound = m_Inquiry.ColorPixelBound;
    if (wPixelBound & 1) wPixelBound *= 2;
    fw.ScanMode = kScanModeYcc;
    fw.BitsPerPixel = 24;
    fw.LineNum = static_cast<WORD>(round_up(fw.LineNum, 2));
  }
  if (bYCCOutput) {
    ap.BitsPerPixel = 12;
    if (wPixelBound & 1) wPixelBound *= 2;
    fw.LineNum = static_cast<WORD>(round_up(fw.LineNum, 2));
    if (!bYCC) {
      fw.ScanMode = kScanModeColor;
      fw.BitsPerPixel = 24;
    }
  }
  if (wPixelBound == 0) wPixelBound = 8;

  if (ap.ScanMode <= kScanModeColor) {
    if (cmddriver::is_mk900(pSelectedDevice.Info) && is_one_bit_mode(ap.ScanMode) &&
        (ap.ColorFilter != 0 || ap.HTPatternNo > m_Inquiry.HalftoneNum)) {
      if (!ScaleAPparamToFWparam(ap.Xres, ap.YRes)) return FALSE;
    }
    if (ap.Xres < gMinResolution) {
      if (!ScaleAPparamToFWparam(static_cast<WORD>(gMinResolution), static_cast<WORD>(gMinResolution))) return FALSE;
    } else if (m_Quirks.bDriverDoGamma && is_one_bit_mode(ap.ScanMode)) {
      if (!ScaleAPparamToFWparam(fw.Xres, fw.YRes)) return FALSE;
    }
  }
  if (!PadToDeviceBound()) return FALSE;
  ApplyLineLimits();

  if (bScaled) {
    try {
      const DWORD saved = cmddriver::ResizeSavedSize(scaleVar.dYRate, scaleVar.dwSrcBytesPerLine);
      m_ResizeLines[0].assign(saved, 0);
      if (fw.ScanMethod == kScanMethodFeederDuplex) m_ResizeLines[1].assign(saved, 0);
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      return FALSE;
    }
  }
  wSavedLineNum = fw.LineNum;
  wSavedLength = fw.Length;
  b3passDuplex = fw.ScanMethod == kScanMethodFeederDuplex && bit(m_Inquiry.AbilityEx7, 5);
  DebugPrint(6, "Set_Scan_Parameter.b3passDuplex = %d", static_cast<int>(b3passDuplex));
  SetPagesAndBatch();
  param->byTotalPages = fw.byTotalPages;
  DebugPrint(5, "CScanner::Set_Scan_Parameter = TRUE");
  return TRUE;
}

void CScanner::ClearConversionState() {
  bScaled = bResize = bHostDropout = bHostLineart = bHostHalftone = bYCCOutput = bJPEGColor = FALSE;
  for (PaddedWidth& entry : m_PaddedWidth) entry.bPadded = 0;
  bScanCmdFlag = FALSE;
  bContinuousScan = FALSE;
  bCancel = FALSE;
}

BOOL CScanner::CheckPaperAndAccessories(const ScanParam& param) {
  if (is_sheet_fed_method(param.ScanMethod)) {
    // The feeder status and the media check form one exchange with the device.
    DWORD error = 0;
    {
      const AccessScope access(*this, "Set_Scan_Parameter");
      if (!access) return FALSE;
      if (bit(m_Inquiry.AbilityEx4, 7)) {
        BYTE feeder = 0;
        if (!m_pIoObject->SetReadCmd(kDataTypeAccessories, &feeder, 1, 0, kDefaultReadDtq, 0, 0, 1)) {
          error = gErrorCode;
        } else if (!bit(feeder, 0)) {
          error = kErrNoFeeder;
        }
      }
      if (error == 0) {
        BYTE media[2] = {};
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
    if (accessory[1] != 1) {
      gErrorCode = kErrAccessoryNotReady;
      return FALSE;
    }
  }
  return TRUE;
}

void CScanner::SelectPixelBound() {
  ScanParam& fw = *pFWparam;
  switch (fw.ScanMode) {
    case kScanModeLineArt:
      wPixelBound = m_Inquiry.LineartPixelBound;
      bYCC = FALSE;
      break;
    case kScanModeHalftone:
      wPixelBound = (fw.HTPatternNo == 0 || fw.HTPatternNo > m_Inquiry.HalftoneNum) ? m_Inquiry.ErrorDiffusionPixelBound
                                                                                    : m_Inquiry.HalftonePixelBound;
      bYCC = FALSE;
      break;
    case kScanModeGray:
      wPixelBound = fw.BitsPerPixel == 4 ? m_Inquiry.Gray4BitsPixelBound : m_Inquiry.GrayPixelBound;
      bYCC = FALSE;
      break;
    case kScanModeColor3:
    case kScanModeColor:
      wPixelBound = m_Inquiry.ColorPixelBound;
      fw.ColorFilter = 0;
      break;
    case kScanModeYcc:
      wPixelBound = m_Inquiry.ColorPixelBound;
      bYCCOutput = TRUE;
      bYCC = bit(m_Inquiry.AbilityEx7, 6);
      fw.ColorFilter = 0;
      break;
    case kScanModeJpegGray: wPixelBound = m_Inquiry.GrayPixelBound; break;
    default:
      if (is_jpeg_color_mode(fw.ScanMode)) {
        wPixelBound = m_Inquiry.ColorPixelBound;
        bJPEGColor = TRUE;
        fw.ColorFilter = 0;
      }
      // Mode 5 leaves the bound as it is.
      break;
  }
}

BOOL CScanner::PadToDeviceBound() {
  ScanParam& ap = *m_pAPparam;
  ScanParam& fw = *pFWparam;
  if (fw.PixelNum % wPixelBound == 0 || bJPEGColor || is_jpeg_mode(ap.ScanMode)) return TRUE;
  m_PaddedWidth[ap.ScanMode] = {1, ap.PixelNum};
  const BYTE entry_bound = fw.ScanMode < PixelBoundTable.size() ? PixelBoundTable[fw.ScanMode].DeviceBound : 0;
  const DWORD device_bound = entry_bound != 0 ? entry_bound : wPixelBound;
  fw.PixelNum = static_cast<WORD>((ap.PixelNum / wPixelBound + 1) * device_bound);
  fw.Width = static_cast<WORD>(fw.PixelNum * 300.0 / ap.Xres);
  const WORD max_width = fw.ScanMethod == kScanMethodFlatbed ? m_Inquiry.FlatbedMaxWidth : m_Inquiry.ADFMaxWidth;
  if (fw.Width > max_width) {
    fw.Width = max_width;
    fw.PixelNum = static_cast<WORD>(static_cast<DWORD>(max_width) * fw.Xres / 300);
    return ScaleAPparamToFWparam(ap.Xres, ap.YRes);
  }
  return TRUE;
}

void CScanner::ApplyLineLimits() {
  ScanParam& fw = *pFWparam;
  const DWORD interlace = m_Inquiry.InterlaceLineNumber;
  if (interlace != 0) {
    const bool duplex = fw.ScanMethod == kScanMethodFeederDuplex;
    const bool three_pass = duplex && bit(m_Inquiry.AbilityEx7, 5);
    if (duplex && !three_pass && m_Inquiry.AbilityEx5 != 0 && !is_jpeg_mode(fw.ScanMode)) {
      DWORD lines = round_up(fw.LineNum, interlace);
      if (lines == 0) lines = interlace;
      fw.LineNum = static_cast<WORD>(lines);
      DebugPrint(4, "Line Num for FW = %d", fw.LineNum);
    } else if (m_Inquiry.ASICShadingTableType == 8) {
      SetLineCount(fw, round_up(LineCount(fw), 4));
    }
    if (bScaled) scaleVar.dwSrcLine = LineCount(fw);
  }
  const BYTE table_type = m_Inquiry.ASICShadingTableType;
  if ((table_type == 0x80 || table_type == 0x81) && fw.YRes >= 600 && fw.ScanMethod != kScanMethodFlatbed) {
    const DWORD hard = m_Inquiry.ADFHardMaxLength + 65536u * m_Inquiry.ADFHardMaxLengthHighByte;
    const DWORD limit = hard != 0 ? hard : m_Inquiry.ADFMaxLength;
    if (LengthOf(fw) > limit) {
      fw.Length = static_cast<WORD>(limit);
      fw.HiWordLength = static_cast<WORD>(limit >> 16);
      SetLineCount(fw, limit / 300 * fw.YRes);
    }
  }
}

void CScanner::SetPagesAndBatch() {
  ScanParam& fw = *pFWparam;
  if (bADFScan && fw.byTotalPages == 0 &&
      (m_Quirks.bAlwaysPageScan || (!m_Quirks.bHalvorn && fw.EnableBatchScan == 0))) {
    fw.byTotalPages = 1;
    fw.EnableBatchScan = 0;
  }
  const bool duplex = fw.ScanMethod == kScanMethodFeederDuplex;
  if (fw.byTotalPages != 0 && (fw.byTotalPages & 1) && duplex) ++fw.byTotalPages;
  if (!duplex) fw.ExtScanParam &= static_cast<WORD>(~kExtScanBothSides);
  if (fw.ScanMethod == kScanMethodFlatbed) {
    fw.byTotalPages = 0;
    fw.BGline = 0;
    bContinuousScan = FALSE;
    if (LengthOf(fw) > m_Inquiry.FlatbedMaxLength) {
      fw.Length = m_Inquiry.FlatbedMaxLength;
      fw.HiWordLength = 0;
      fw.LineNum = static_cast<WORD>(static_cast<DWORD>(m_Inquiry.FlatbedMaxLength) * fw.YRes / 300);
      fw.HiWordLineNum = 0;
      DebugPrint(5, "**Set_Scan_Parameter.Flatbed line oversize,new linenum=%d, len = %d", fw.LineNum, fw.Length);
    }
  }
  if (!bit(m_Inquiry.AbilityEx3, 7) && fw.ColorFilter == 0 && fw.ScanMode <= kScanModeGray) {
    fw.ColorFilter = 2;
    DebugPrint(6, "Set_Scan_Parameter.change pFWparam->ColorFilter = 2");
  }
  if (m_Quirks.bForceNoBatchScan) {
    bBatchScan = FALSE;
    return;
  }
  if (fw.EnableBatchScan != 0) bBatchScan = TRUE;
  const bool paged = fw.byTotalPages == 1 || (fw.byTotalPages == 2 && duplex);
  if (!(bADFScan && !bScanCmdFlag && fw.Xres < 300 && fw.YRes < 300 && !paged)) bBatchScan = FALSE;
}

BOOL CScanner::ScaleAPparamToFWparam(WORD x, WORD y) {
  ScanParam& ap = *m_pAPparam;
  ScanParam& fw = *pFWparam;
  bScaled = TRUE;
  fw.Xres = x;
  fw.YRes = y;
  if (fw.Xres != ap.Xres) {
    fw.PixelNum = static_cast<WORD>(static_cast<DWORD>(fw.Width) * fw.Xres / 300);
    SetLineCount(fw, static_cast<DWORD>(static_cast<uint64_t>(LengthOf(fw)) * fw.YRes / 300));
  }
  if (is_one_bit_mode(ap.ScanMode)) {
    fw.ScanMode = kScanModeGray;
    fw.BitsPerPixel = 8;
    wPixelBound = m_Inquiry.GrayPixelBound;
    if (ap.ScanMode == kScanModeLineArt) bHostLineart = TRUE;
    if (ap.ScanMode == kScanModeHalftone) bHostHalftone = TRUE;
  }
  if (ap.ScanMode <= kScanModeGray && ap.ColorFilter != fw.ColorFilter) {
    bHostDropout = TRUE;
    fw.ScanMode = kScanModeColor;
    fw.BitsPerPixel = 24;
    fw.ColorFilter = 0;
    wPixelBound = m_Inquiry.ColorPixelBound;
  }
  if (wPixelBound == 0) wPixelBound = 8;
  fw.PixelNum = static_cast<WORD>(fw.PixelNum / wPixelBound * wPixelBound);
  // A window too small for one device line or one bound of pixels has no
  // scale to work with.
  if (fw.PixelNum == 0 || LineCount(fw) == 0) {
    DebugPrint(4, "ScaleAPparamToFWparam. device PixelNum = %d, lines = %d", fw.PixelNum, LineCount(fw));
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  scaleVar = {};
  bResize = fw.PixelNum != ap.PixelNum;
  if (bResize) m_PaddedWidth[ap.ScanMode].bPadded = 0;
  // Each axis keeps its own rate: a request whose axes scale differently
  // must not be resampled with one of them.
  scaleVar.dXRate = static_cast<double>(fw.PixelNum) / ap.PixelNum;
  scaleVar.dYRate = static_cast<double>(LineCount(fw)) / LineCount(ap);
  scaleVar.lXRate = static_cast<LONG>(scaleVar.dXRate * 1024);
  scaleVar.lYRate = static_cast<LONG>(scaleVar.dYRate * 1024);
  DebugPrint(4, "ScaleAPparamToFWparam.dXRate = %f, lXRate = %d", scaleVar.dXRate, scaleVar.lXRate);
  DebugPrint(4, "ScaleAPparamToFWparam.dYRate = %f, lYRate = %d", scaleVar.dYRate, scaleVar.lYRate);
  scaleVar.dwChannels = fw.ScanMode <= kScanModeGray ? 1 : 3;
  scaleVar.dwSrcPix = fw.PixelNum;
  scaleVar.dwSrcLine = LineCount(fw);
  scaleVar.dwDesPix = ap.PixelNum;
  scaleVar.dwDesLine = bContinuousScan ? 0xFFFFFFFF : LineCount(ap);
  scaleVar.dwSrcBytesPerLine = BytesPerLine(fw);
  scaleVar.dwDesBytesPerLine = BytesPerLine(ap);
  DebugPrint(2, "scaleVar.dwDesPix = %d", scaleVar.dwDesPix);
  DebugPrint(2, "scaleVar.dwDesLine = %d", scaleVar.dwDesLine);
  DebugPrint(2, "scaleVar.dwSrcPix = %d", scaleVar.dwSrcPix);
  DebugPrint(2, "scaleVar.dwSrcLine = %d", scaleVar.dwSrcLine);
  return TRUE;
}
