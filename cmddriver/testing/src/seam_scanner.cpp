/*
 * A CR2 scanner for tests that makes the firmware scan differ from what the application asked for.
 * Set_Scan_Parameter copies the caller's parameters into both the application and the firmware
 * copies. With the scaled plan it doubles the firmware resolution, pixels and lines and sets the
 * resize state to bring them back. Otherwise it widens the firmware line by kPadPixels and records
 * the width to keep. It also counts block-size queries and reads, and notes the thread that read.
 */
#include "cmddriver/testing/seam_scanner.h"

#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"

namespace cmddriver::testing {

BOOL SeamScanner::Set_Scan_Parameter(ScanParam* param) {
  // In a job or on a duplex rear page, the parameters are left as they are and the call still
  // succeeds.
  if (InJobState() || IsDuplexRearPage()) return TRUE;
  if (!bInAPJobState && !Start_Scan_Job()) return FALSE;
  ClearConversionState();
  bADFScan = is_sheet_fed_method(param->ScanMethod);
  *m_pAPparam = *param;
  *pFWparam = *param;
  const ScanParam& ap = *m_pAPparam;
  ScanParam& fw = *pFWparam;
  if (plan_ == Plan::scaled) {
    // For example, 300 dpi and 200 pixels asked become 600 dpi and 400 pixels at the scanner, with
    // twice the lines.
    ScaleTwice(fw, ap);
  } else {
    PadWider(fw, ap);
  }
  wSavedLineNum = fw.LineNum;
  wSavedLength = fw.Length;
  b3passDuplex = FALSE;
  bBatchScan = FALSE;
  return TRUE;
}

void SeamScanner::ScaleTwice(ScanParam& fw, const ScanParam& ap) {
  fw.Xres = static_cast<WORD>(2 * ap.Xres);
  fw.YRes = static_cast<WORD>(2 * ap.YRes);
  fw.PixelNum = static_cast<WORD>(2 * ap.PixelNum);
  SetLineCount(fw, 2 * LineCount(ap));
  wPixelBound = 1;
  bScaled = bResize = TRUE;
  ScaleVar& v = scaleVar;
  v = {};
  v.dXRate = v.dYRate = 2.0;
  v.lXRate = v.lYRate = 2048;
  v.dwChannels = ap.ScanMode <= kScanModeGray ? 1 : 3;
  v.dwSrcPix = fw.PixelNum;
  v.dwSrcLine = LineCount(fw);
  v.dwDesPix = ap.PixelNum;
  v.dwDesLine = LineCount(ap);
  v.dwSrcBytesPerLine = BytesPerLine(fw);
  v.dwDesBytesPerLine = BytesPerLine(ap);
  // The line buffer for resizing is sized from the Y rate and the firmware's bytes per line, and
  // it starts zeroed.
  m_ResizeLines[0].assign(ResizeSavedSize(v.dYRate, v.dwSrcBytesPerLine), 0);
}

void SeamScanner::PadWider(ScanParam& fw, const ScanParam& ap) {
  fw.PixelNum = static_cast<WORD>(ap.PixelNum + kPadPixels);
  // Width is in 1/300 inch: 416 pixels at 600 dpi give 208.
  fw.Width = static_cast<WORD>(static_cast<DWORD>(fw.PixelNum) * 300 / fw.Xres);
  wPixelBound = kPadPixels;
  m_PaddedWidth[ap.ScanMode] = {1, ap.PixelNum};
}

DWORD SeamScanner::GetReadBlockSize(DWORD bytesPerLine) {
  ++block_sizes_asked_;
  return kBlockLines * bytesPerLine;
}

DWORD SeamScanner::ReadFromScanner() {
  ++reads_;
  // The reading thread is noted so tests can tell which thread called into the scanner.
  reader_thread_ = std::this_thread::get_id();
  return CR2::ReadFromScanner();
}

}  // namespace cmddriver::testing
