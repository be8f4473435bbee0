// CScanner: the background image of a sheet-feeder job. The data-in thread
// reads the background lines before the job's first page and derives the
// pad colours from them; GetBackgroundRaster hands them to the application
// in its geometry, or a synthetic background where the device gives none.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cmddriver/background_lines.h"
#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;

// Device scan modes whose lines hold three bytes per pixel.
bool three_byte_pixels(BYTE mode) { return is_color_mode(mode) || is_jpeg_color_mode(mode); }

template <typename Vector>
bool resize_buffer(Vector& buffer, size_t size) {
  try {
    buffer.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void dump(DWORD level, const char* name, const BYTE* data, DWORD count) {
  DebugCreateFile(level, name);
  DebugSaveFileBin(level, name, data, count);
}

}  // namespace

// Reads the device background for one side, or for two in duplex, into m_Background; the rear side
// starts at offset side. It then applies the optional pixel reordering and gamma, and derives each
// side's pad colour. When no data is read, dwBackgroundSize and dwBackgroundLines are left at
// zero, so Get_Background_Raster later serves a plain fill instead.
BOOL CScanner::GetBackgroundImage() {
  DebugPrint(6, " =>CCxScanner::GetBackgroundImage");
  const ScanParam& D = *pFWparam;
  const bool duplex = D.ScanMethod == kScanMethodFeederDuplex;
  BOOL result = TRUE;
  // With the quirk set, the width is the ADF maximum at 300 dpi scaled to Xres, e.g. 2550 at Xres
  // 600 gives 5100 pixels; otherwise it is the device job's PixelNum.
  DWORD pixels = m_Quirks.bReadBackgroundMaxSize ? DWORD{m_Inquiry.ADFMaxWidth} * D.Xres / 300 : D.PixelNum;
  // Rounds down to a multiple of wPixelBound, e.g. 5100 with a bound of 32 gives 159 × 32 = 5088;
  // a bound of zero leaves the width as is.
  if (wPixelBound != 0) pixels = pixels / wPixelBound * wPixelBound;
  const DWORD pix = pixels;
  // Bytes per line, e.g. 24 bits per pixel × 5088 pixels / 8 = 15264.
  const DWORD bpl = D.BitsPerPixel * pix / 8;
  const DWORD lines = D.BGline;
  const DWORD side = lines * bpl;
  const DWORD total = duplex ? 2 * side : side;
  // Releasing the previous job's buffer first means the old and new backgrounds are never held at
  // once.
  m_Background.clear();
  m_Background.shrink_to_fit();
  if (!resize_buffer(m_Background, total)) {
    gErrorCode = kErrNoMemory;
    // Zero size and lines are what Get_Background_Raster reads as "no device background".
    dwBackgroundSize = dwBackgroundLines = 0;
    return FALSE;
  }
  dwBackgroundSize = total;
  dwBackgroundLines = lines;
  dwBackgroundPix = pix;
  dwBackgroundBPL = bpl;
  DebugPrint(6, "GetBackgroundImage.Pix = %d, Line=%d, dwTotal = %d", pix, lines, side);
  BYTE* buffer = m_Background.data();
  // Every read request passes bpl as the line length, whether it asks for one line or a whole
  // side.
  auto read = [&](BYTE* into, DWORD count) {
    return m_pIoObject->SetReadCmd(kDataTypeBackground, into, count, 0, kDefaultReadDtq, 0, 0, bpl);
  };
  if (side == 0) {
    // Nothing to read: no lines or no pixels.
    result = FALSE;
  } else if (m_Quirks.bReadBackgroundLinePerLine) {
    // One request per line, front side first and then rear; the loops stop at the first failed
    // read.
    for (DWORD s = 0; s < (duplex ? 2u : 1u) && result; ++s) {
      for (DWORD line = 0; line < lines && result; ++line) result = read(buffer + s * side + line * bpl, bpl);
    }
  } else {
    result = read(buffer, side);
    if (result && duplex) result = read(buffer + side, side);
  }
  if (!result) {
    dwBackgroundSize = dwBackgroundLines = 0;
  } else {
    char name[64];
    std::snprintf(name, sizeof(name), "RawBGround_%ldx%d.raw", static_cast<long>(pix),
                  static_cast<int>(duplex ? 2 * lines : lines));
    dump(8, name, buffer, total);
    // Colour data from devices with this ability bit is reordered in place before gamma and pad
    // colour work on it.
    if (bit(m_Inquiry.AbilityEx5, 6) && D.ScanMode > kScanModeGray) {
      cmddriver::LineToPixelRGB(buffer, buffer, total, pix, m_BackgroundLine);
    }
    if (m_Quirks.bDriverDoGamma) {
      const ScanParam& A = *m_pAPparam;
      // Gamma follows the application's mode and colour filter, not the device's; the third
      // argument is true only for the rear side.
      m_Gamma.ApplyGamma(buffer, side, false, A.ScanMode, A.ColorFilter);
      if (duplex) m_Gamma.ApplyGamma(buffer + side, side, true, A.ScanMode, A.ColorFilter);
    }
    // Each side's pad colour comes from the start of that side's data; the pixel count is narrowed
    // to WORD.
    CalcPadValue(buffer, static_cast<WORD>(pix), 0);
    if (duplex) CalcPadValue(buffer + side, static_cast<WORD>(pix), 1);
  }
  DebugPrint(6, " <=CCxScanner::GetBackgroundImage=%d", result);
  return result;
}

// When LinePadValue fails, the earlier pad colour for that side stays in m_Gamma; three-byte
// pixels are decided by the device scan mode.
void CScanner::CalcPadValue(BYTE* line, WORD pixels, BYTE rear) {
  BYTE rgb[3];
  if (!cmddriver::LinePadValue(line, pixels, three_byte_pixels(pFWparam->ScanMode), rgb)) return;
  m_Gamma.SetPadColor(rear != 0, rgb);
  DebugPrint(2, rear != 0 ? "PadValue, rear(%d, %d, %d)" : "PadValue, front(%d, %d, %d)", rgb[0], rgb[1], rgb[2]);
}

BOOL CScanner::GetBackgroundImageByScan() {
  DebugPrint(6, " =>CCxScanner::GetBackgroundImageByScan");
  gErrorCode = kErrNotSupported;
  DebugPrint(1, "********  GetBackgroundImageByScan not yet implemented, return FALSE **********");
  DebugPrint(6, " <=CCxScanner::GetBackgroundImageByScan=%d", 0);
  return FALSE;
}

void CScanner::FillDriverBackground(BYTE* buffer, DWORD dwLength) {
  // Black when wStripColor is nonzero, white otherwise; the black-background quirk forces black
  // whatever padVal is.
  const BYTE padVal = wStripColor != 0 ? 0x00 : 0xFF;
  std::memset(buffer, m_Quirks.bDeviceUseBlackBackground ? 0x00 : padVal, dwLength);
  DebugPrint(5, "Lineart GetBackgroundRaster, padVal=%d", padVal);
}

BOOL CScanner::Get_Background_Raster(BYTE* buffer, DWORD dwLength) {
  DebugPrint(5, "CScanner::Get_Background_Raster, dwLength = %d, pBuffer=0x%p", dwLength, static_cast<void*>(buffer));
  // A zero length or a null buffer counts as success with nothing written.
  if (dwLength == 0 || buffer == nullptr) return TRUE;
  const ScanParam* A = m_pAPparam.get();
  const ScanParam* D = pFWparam.get();
  // Either inquiry bit is enough to use the device's own background.
  const bool ability = bit(m_Inquiry.AbilityEx6, 2) || bit(m_Inquiry.ScannerType, 1);
  // Records the device path cannot divide by (no background lines asked
  // for, fewer than 8 bits per sample) get the synthetic background too.
  const DWORD ch = A != nullptr && A->ScanMode > kScanModeGray ? 3 : 1;
  // Bytes per channel, e.g. 24 bits colour gives 24 / 3 / 8 = 1 and 48 bits gives 2; 1-bit data
  // gives 0 and takes the synthetic path.
  const DWORD bpc = A != nullptr ? (A->BitsPerPixel / ch) / 8 : 0;
  if (A == nullptr || D == nullptr || is_one_bit_mode(A->ScanMode) || D->ScanMethod == kScanMethodFlatbed || !ability ||
      A->BGline == 0 || bpc == 0) {
    DebugPrint(5, "driver's background, return TRUE");
    FillDriverBackground(buffer, dwLength);
    return TRUE;
  }
  if (!bInDriverJobState && dwAPPage < 0) {
    // Starts the job itself when the application has not done so.
    if (!bInAPJobState && !Start_Scan_Job()) return FALSE;
    CPlatform* os = GetPlatform();
    DWORD error = 0;
    // A signal left by an earlier job would release the wait below before
    // this job's pre-scan sequence has read its background.
    os->MyWaitCond(&BGCond(), nullptr, &error, 0);
    // The data-in thread runs the pre-scan sequence that fills the background and signals BGCond,
    // so it must exist before the wait.
    if (m_Stages.Thread(THREADID_DATAIN) == nullptr && !CreateThreadAndEvent()) {
      gErrorCode = kErrResource;
      return FALSE;
    }
    DebugPrint(4, "CScanner::Get_Background_Raster. Wait BGCond");
    // Blocks with no timeout until that signal arrives.
    os->MyWaitCond(&BGCond(), nullptr, &error, INFINITE);
    DebugPrint(4, "CScanner::Get_Background_Raster. Wait BGCond return");
  }
  // The fields are zero when GetBackgroundImage failed or read nothing, so a plain fill is served
  // instead.
  if (dwBackgroundSize == 0 || dwBackgroundLines == 0 || dwBackgroundBPL == 0) {
    std::memset(buffer, m_Quirks.bDeviceUseBlackBackground ? 0x00 : 0xFF, dwLength);
    return TRUE;
  }
  FitBackground(buffer, dwLength);
  DebugPrint(5, "CScanner::Get_Background_Raster out");
  return TRUE;
}

// Gathers A.BGline lines per side into m_BackgroundWork at the kept width, then copies, resamples,
// trims or widens them into the caller's buffer. For colour device mode it finally reorders the
// colour data in place with dstBPL as the line length.
void CScanner::FitBackground(BYTE* buffer, DWORD dwLength) {
  const ScanParam& A = *m_pAPparam;
  const ScanParam& D = *pFWparam;
  const DWORD ch = A.ScanMode > kScanModeGray ? 3 : 1;
  const DWORD bpc = (A.BitsPerPixel / ch) / 8;
  const bool apDuplex = A.ScanMethod == kScanMethodFeederDuplex;
  // The kept background's own geometry: per side, as it was read.
  const DWORD srcPix = dwBackgroundPix;
  const DWORD srcBPL = dwBackgroundBPL;
  const DWORD keptSide = dwBackgroundLines * srcBPL;
  // True only when the device read two sides; otherwise the front data is reused for the rear.
  const bool keptRear = dwBackgroundSize >= 2 * keptSide;
  // The target width comes from the buffer size, e.g. 240000 bytes / (10 lines × 1 × 3) = 8000,
  // halved for duplex to 4000.
  DWORD dstPix = dwLength / (A.BGline * bpc * ch);
  if (apDuplex) dstPix /= 2;
  const DWORD dstBPL = A.BitsPerPixel * dstPix / 8;
  const DWORD lines = A.BGline;
  const DWORD n = apDuplex ? 2 * lines : lines;

  // Work holds n lines at the source line length; when allocation fails the caller gets a plain
  // fill.
  if (!resize_buffer(m_BackgroundWork, size_t{n} * srcBPL)) {
    std::memset(buffer, m_Quirks.bDeviceUseBlackBackground ? 0x00 : 0xFF, dwLength);
    return;
  }
  BYTE* work = m_BackgroundWork.data();
  const BYTE* front = m_Background.data();
  cmddriver::GatherLines(work, front, dwBackgroundLines, srcBPL, lines);
  if (apDuplex) {
    cmddriver::GatherLines(work + size_t{lines} * srcBPL, keptRear ? front + keptSide : front, dwBackgroundLines,
                           srcBPL, lines);
  }
  const size_t gathered = size_t{n} * srcBPL;

  // Same width: a straight copy, capped at whichever is smaller of the buffer and the gathered
  // data.
  if (dstPix == srcPix) {
    std::memcpy(buffer, work, std::min<size_t>(dwLength, gathered));
  } else if (bScaled) {
    // Source lines are ch × srcPix bytes apart; never past the gathered lines.
    const DWORD fitPix = std::min(srcPix, srcBPL / ch);
    cmddriver::ResampleNearest(buffer, work, n, ch, dstPix, fitPix);
  } else if (dstPix < srcPix) {
    // Modes beyond kApScanModes index entry 0 of m_PaddedWidth.
    const BYTE mode = A.ScanMode < kApScanModes ? A.ScanMode : 0;
    const bool mirrored = m_PaddedWidth[mode].bPadded == 1 && m_Quirks.bUShapeADF &&
                          (A.ScanMethod == kScanMethodFeederFront || A.ScanMethod == kScanMethodFeederDuplex);
    // The application width minus the device width plus the kept width, e.g. 4000 − 4100 + 5088 =
    // 4988 pixels.
    const LONG newPix = static_cast<LONG>(A.PixelNum) - static_cast<LONG>(D.PixelNum) + static_cast<LONG>(srcPix);
    if (mirrored && newPix > 0) {
      // The front side arrives mirrored, its padding on the left.
      const DWORD newBPL = static_cast<DWORD>(newPix) * bpc * ch;
      if (resize_buffer(m_BackgroundTrim, size_t{lines} * newBPL)) {
        BYTE* trimmed = m_BackgroundTrim.data();
        std::fill(m_BackgroundTrim.begin(), m_BackgroundTrim.end(), 0);
        // Front lines only: left bytes are dropped so that newBPL bytes of each line remain.
        cmddriver::DiscardLeft(work, trimmed, lines * srcBPL, srcBPL, newBPL);
        char name[64];
        std::snprintf(name, sizeof(name), "BGroundDiscardLeft_%ldx%d.raw", static_cast<long>(newPix),
                      static_cast<int>(lines));
        DebugSaveFileBin(8, name, trimmed, lines * newBPL);
        // The front side may fill only the first half of the buffer in duplex.
        const DWORD frontRoom = apDuplex ? dwLength / 2 : dwLength;
        // Still wider than the target: trims on the right; otherwise copies what fits.
        if (dstPix < static_cast<DWORD>(newPix)) {
          cmddriver::DiscardRight(trimmed, buffer, lines * newBPL, newBPL, dstBPL);
        } else {
          std::memcpy(buffer, trimmed, std::min<size_t>(frontRoom, size_t{lines} * newBPL));
        }
        if (apDuplex) {
          // The rear side is not mirrored, so it is only right-trimmed from the rear half of work
          // into the second half of the buffer.
          cmddriver::DiscardRight(work + size_t{lines} * srcBPL, buffer + dwLength / 2, lines * srcBPL, srcBPL, dstBPL);
        }
      }
    } else {
      // All n lines are trimmed on the right from srcBPL to dstBPL.
      cmddriver::DiscardRight(work, buffer, n * srcBPL, srcBPL, dstBPL);
    }
  } else {
    // Target wider than the source: each of the n lines is widened from srcBPL to dstBPL.
    cmddriver::WidenLines(buffer, work, n, srcBPL, dstBPL);
  }

  if (D.ScanMode == kScanModeColor) cmddriver::PixelToLineRGB(buffer, buffer, dwLength, dstBPL, m_BackgroundLine);
  char name[64];
  std::snprintf(name, sizeof(name), "BackgroundAP_%ldx%d.raw", static_cast<long>(dstPix), static_cast<int>(n));
  dump(9, name, buffer, dwLength);
}
