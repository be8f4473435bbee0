// The device object's image road: the first read of a job prepares the scan
// (media check, window, gamma, trim lengths, background raster); every read
// then takes one block of whole lines from the command driver, decides where
// the block ends and describes it with a metadata document.
#include <algorithm>
#include <cstring>
#include <new>

#include "lld/corvex_oem_lld.h"
#include "lld/function_trace.h"
#include "lld/lld_api_log.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_configuration.h"
#include "lld/window_geometry.h"

namespace lld {
namespace {

// A page that ended without a single line; the second when it ended the job.
constexpr DWORD kEmptyImage = 68;
// Read treats both empty-page codes like success and leaves the state ReadBlock set; ReadBlock
// returns this one when the empty page also ended the job, and 68 when it did not.
constexpr DWORD kEmptyImageEndOfJob = 69;
// No sheet in the feeder.
constexpr DWORD kNoDocuments = 7;

// Media byte bits: paper in the feeder; bits 4 and 5 with 0x20 at the start
// of a feeder run count as paper too.
constexpr BYTE kMediaPaper = 0x01;
// With this mask, (media & 0x30) == 0x20 needs bit 5 set and bit 4 clear: 0x21 matches, 0x31 and
// 0x11 do not.
constexpr BYTE kMediaRunMask = 0x30;
constexpr BYTE kMediaRunPaper = 0x20;

// Only two-sided feeder scans count; a rear-only feeder scan reads one side.
bool IsDuplex(const ScanWindow& window) { return window.Param.ScanMethod == kScanMethodFeederDuplex; }

}  // namespace

bool CQRMCorvexOEMLLD::OverscanAbility() {
  return (SharedConfiguration().inquiry.DriverFunctionSupport2 & kFeederOverscanSupported) != 0;
}

// Falls back to LLD_E_INTERNAL when the command driver reports 0, so a failed call is never
// returned as success.
DWORD CQRMCorvexOEMLLD::BindingError() const {
  const DWORD error = m_CorvexScanner.GetLastLLDError();
  return error != 0 ? error : LLD_E_INTERNAL;
}

// Modes above gray use the color limit. The result is the smaller of the caller's capacity and
// that limit, e.g. capacity 1,000,000 with limit 65536 gives 65536, so the cast to DWORD cannot
// overflow.
DWORD CQRMCorvexOEMLLD::BytesWanted(const ScanWindow& window, size_t capacity) const {
  const DWORD limit = window.Param.ScanMode > kScanModeGray ? m_dwReadLimitColor : m_dwReadLimitOther;
  return static_cast<DWORD>(std::min<size_t>(capacity, limit));
}

// Wraps ReadBlock. On any failure other than the two empty-page codes, it drops back to the job
// boundary, reports zero bytes and returns to the locked state (or lamp warm-up). The boundary is
// written on every path that reaches ReadBlock.
DWORD CQRMCorvexOEMLLD::Read(BYTE* buffer, size_t* size, BSTR* pstrMetaOut, DWORD* boundary) {
  DWORD result = 0;
  std::u16string meta;  // the output line's copy of the block's metadata
  CFuncTraceHolder trace;
  StartTrace(trace, *this, u"Read", &result,
             u"pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, pdwBoundary = 0x%X", Low32(buffer),
             Low32(size), Low32(pstrMetaOut), Low32(boundary));
  if (trace) {
    trace->AddOutputParams(u"*pbyBufferOut = %d", buffer, ParamByte, u"*pstActualSizeOut = %d", size, ParamInt32,
                           u"*pstrMetaOut = \r\n%s\r\n", &meta, ParamWString, u"*pdwBoundary = %d", boundary,
                           ParamInt32, nullptr);
  }
  *pstrMetaOut = nullptr;
  // The lambda gives every early return a single exit, so the trace's output lines are filled on
  // each path.
  result = [&]() -> DWORD {
    if (m_ulStatus < kStateLocked) {
      LogError(*this, u"Read failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
      return LLD_E_WRONG_SEQUENCE;
    }
    if (!m_CorvexScanner.IsLoaded()) return LLD_E_NO_CONNECTION;
    // A block holds whole lines: a smaller capacity could never make progress.
    const ScanWindow& window = m_Settings.GetWindowDescription();
    // Each read delivers whole lines, e.g. BytesPerLine 7500 with a capacity of 5000 could never
    // move forward.
    if (BytesWanted(window, *size) < window.BytesPerLine) {
      LogError(*this, u"Read failed because the buffer of %u bytes holds less than one line of %u bytes",
               static_cast<unsigned>(std::min<size_t>(*size, 0xFFFFFFFF)), static_cast<unsigned>(window.BytesPerLine));
      return LLD_E_INVALID_PARAM;
    }
    const DWORD read = ReadBlock(buffer, size, pstrMetaOut);
    if (read != 0 && read != kEmptyImage && read != kEmptyImageEndOfJob) {
      m_dwLastBoundary = LLD_BOUNDARY_JOB;
      m_dwRunCounter = 0;
      *size = 0;
      m_ulStatus = read == LLD_E_LAMP_WARMUP ? kStateLampWarmup : kStateLocked;
      // After a cancel, the ignore-next-paper request that ReadBlock set for the next sheet is
      // kept.
      if (!m_bCancelled) m_CorvexScanner.ClearIgnoreNextPaper();
    }
    *boundary = m_dwLastBoundary;
    return read;
  }();
  // The metadata is copied only for the trace output; the caller owns the BSTR.
  if (trace && *pstrMetaOut) meta.assign(*pstrMetaOut, SysStringLen(*pstrMetaOut));
  return result;
}

// A read at the job boundary starts a job: it resets the counters and prepares the scan. Each read
// then takes one block, sets the boundary, describes the block, and advances the image, page and
// side counters.
DWORD CQRMCorvexOEMLLD::ReadBlock(BYTE* buffer, size_t* size, BSTR* pstrMetaOut) {
  m_bCancelled = false;
  const ScanWindow* window = &m_Settings.GetWindowDescription();
  if (m_dwLastBoundary == LLD_BOUNDARY_JOB) {
    StartingJob();
    m_dwImageCounter = 1;
    m_dwPageCounter = 1;
    m_dwFeederPageCounter = 0;
    if (const DWORD error = PrepareScan()) {
      LogError(*this, u"Read failed because PrepareScan() failed");
      return error;
    }
    // The scan may have moved to the second source.
    window = &m_Settings.GetWindowDescription();
  }
  const bool duplex = IsDuplex(*window);
  // Line counts run on across data and image boundaries (the back of a duplex sheet keeps its own
  // count) and restart after a page or job.
  if (m_dwLastBoundary != LLD_BOUNDARY_DATA && m_dwLastBoundary != LLD_BOUNDARY_IMAGE) {
    m_dwFrontLines = 0;
    m_dwBackLines = 0;
  }
  // A rear-only feeder job starts on the back side; every other job starts on the front.
  if (m_dwLastBoundary == LLD_BOUNDARY_JOB) m_bBackSide = window->Param.ScanMethod == kScanMethodFeederRear;

  const std::u16string source = m_Settings.GetSourceID();
  // A reference, so ReadImageData adds this block's lines to the current side's running total
  // directly.
  DWORD& side_lines = m_bBackSide ? m_dwBackLines : m_dwFrontLines;
  DWORD delivered = 0;
  BYTE end_of_page = 0;
  BYTE cancelled = 0;
  if (!m_CorvexScanner.ReadImageData(buffer, BytesWanted(*window, *size), &delivered, &side_lines, &end_of_page,
                                     &cancelled)) {
    LogError(*this, u"Read failed because ReadImageData() failed");
    return BindingError();
  }
  m_bCancelled = cancelled != 0;
  const DWORD lines_of_side = side_lines;
  *size = delivered;
  m_ulStatus = kStateReading;

  // The boundary is set before the counters and side move below, so the metadata describes this
  // block with the page, image and side it was read on.
  if (const DWORD error = SetBoundary(end_of_page != 0, duplex, *window)) return error;

  const ScanWindow described = *window;
  // The number of lines is the delivered bytes divided by the line size, e.g. 60000 / 7500 = 8
  // lines.
  if (!GenerateMetaData(described, delivered / described.BytesPerLine, end_of_page != 0, pstrMetaOut, source)) {
    LogError(*this, u"Read failed because GenerateMetaData() failed");
    return LLD_E_INTERNAL;
  }
  // The last block's metadata is also kept as the description GetBackgroundData hands out.
  m_BackgroundDescription = platform::Bstr(std::u16string_view(*pstrMetaOut, SysStringLen(*pstrMetaOut)));

  if (end_of_page) {
    ++m_dwImageCounter;
    // The page count rises after a single-sided page or the back of a duplex sheet, but not for a
    // cancelled one.
    if ((!duplex || m_bBackSide) && !m_bCancelled) ++m_dwPageCounter;
    if (duplex) m_bBackSide = !m_bBackSide;
  }

  // A page that ended with no line on its side and no bytes in this block is empty.
  if (lines_of_side == 0 && end_of_page && delivered == 0) {
    if (m_bCancelled) {
      m_CorvexScanner.IgnoreNextPaper(m_dwSuppressionWindow);
      // A cancelled empty page on the first page means no sheet was scanned at all.
      if (m_dwPageCounter <= 1) return kNoDocuments;
      if (m_dwLastBoundary != LLD_BOUNDARY_JOB) {
        m_dwLastBoundary = LLD_BOUNDARY_JOB;
        m_dwRunCounter = 0;
        m_ulStatus = kStateLocked;
        *size = 0;
      }
    }
    // Empty-page code 69 is returned when the job ended, 68 otherwise.
    return m_dwLastBoundary == LLD_BOUNDARY_JOB ? kEmptyImageEndOfJob : kEmptyImage;
  }
  return 0;
}

// Sets the boundary to DATA mid-page, IMAGE after the front of a duplex sheet, and PAGE or JOB
// after a sheet, depending on whether another sheet follows.
DWORD CQRMCorvexOEMLLD::SetBoundary(bool end_of_page, bool duplex, const ScanWindow& window) {
  if (!end_of_page) {
    m_dwLastBoundary = LLD_BOUNDARY_DATA;
    return 0;
  }
  if (duplex && !m_bBackSide) {
    m_dwLastBoundary = LLD_BOUNDARY_IMAGE;
    return 0;
  }
  // A sheet has ended.
  if (m_bPaperPresent) ++m_dwFeederPageCounter;
  m_dwLastBoundary = LLD_BOUNDARY_PAGE;
  ++m_dwRunCounter;
  const bool pair = m_Settings.FlatbedAndFeeder();
  // Another sheet is looked for only on continuous feeding, or when a converted second source is
  // used outside a flatbed-and-feeder pair with paper present.
  const bool look_for_next = (m_Settings.SecondSourceConverted() && !pair && m_bPaperPresent) ||
                             (window.OptionFlags & kWindowContinuousFeeding) != 0;
  if (!look_for_next) {
    m_dwLastBoundary = LLD_BOUNDARY_JOB;
    m_ulStatus = kStateLocked;
    m_dwRunCounter = 0;
    return 0;
  }
  BYTE media = kMediaPaper;
  // Flatbed scans skip the media read and keep the default paper bit.
  if (window.Param.ScanMethod != kScanMethodFlatbed && !m_CorvexScanner.ReadADFStatus(&media)) {
    LogError(*this, u"Read() failed because MediaCheck() failed");
    return BindingError();
  }
  // With paper waiting and no cancel, the boundary stays PAGE and the next read goes on without
  // preparing again.
  if ((media & kMediaPaper) && !m_bCancelled) return 0;
  m_dwLastBoundary = LLD_BOUNDARY_JOB;
  m_ulStatus = kStateLocked;
  if (!m_bPaperPresent || pair) {
    m_dwRunCounter = 0;
    return 0;
  }
  // The next sheet is prepared at once.
  const DWORD prepared = PrepareScan();
  if (prepared == 0) {
    m_dwLastBoundary = LLD_BOUNDARY_PAGE;
    m_ulStatus = kStateReading;
  } else if (prepared == kNoDocuments) {
    m_dwRunCounter = 0;
    return 0;
  }
  return prepared;
}

// Selects the first source, checks the feeder, and may switch to the second source. It then sends
// the window, the gamma tables for each side scanned and the overscan lengths, and reads the
// background raster.
DWORD CQRMCorvexOEMLLD::PrepareScan() {
  return Traced(*this, u"PrepareScan", [&]() -> DWORD {
    m_Settings.SelectSecondSource(false);
    ScanWindow window = m_Settings.GetWindowDescription();
    const bool pair = m_Settings.FlatbedAndFeeder();
    const bool second = m_Settings.SecondSourceConverted();
    if (window.Param.ScanMethod != kScanMethodFlatbed) {
      BYTE media = 0;
      if (!m_CorvexScanner.ReadADFStatus(&media)) {
        LogError(*this, u"PrepareScan failed because MediaCheck() failed");
        return BindingError();
      }
      // In a flatbed-and-feeder pair, paper is bit 0. Otherwise both run bits must show paper, and
      // only at the start of a run.
      m_bPaperPresent =
          pair ? (media & kMediaPaper) != 0 : (media & kMediaRunMask) == kMediaRunPaper && m_dwRunCounter == 0;
      // An empty feeder fails with kNoDocuments unless a pair has a converted second source to
      // fall back on.
      if (!(media & kMediaPaper) && !(pair && second)) {
        LogError(*this, u"PrepareScan failed because ADF is empty");
        m_dwRunCounter = 0;
        return kNoDocuments;
      }
    }
    if (second && !m_bPaperPresent) {
      m_Settings.SelectSecondSource(true);
      window = m_Settings.GetWindowDescription();
    }
    const bool duplex = IsDuplex(window);
    // Batch scanning needs continuous feeding and is off when paper was found outside a pair.
    const bool batch = !(m_bPaperPresent && !pair) && (window.OptionFlags & kWindowContinuousFeeding) != 0;
    window.Param.EnableBatchScan = batch ? 1 : 0;
    // Batch scans leave the page total at 0; otherwise it is 2 for duplex and 1 for a single side.
    window.Param.byTotalPages = batch ? 0 : (duplex ? 2 : 1);
    window.Param.BGline = static_cast<BYTE>(m_dwBackgroundLines);
    if (!m_CorvexScanner.SendScanParameter(window)) {
      LogError(*this, u"PrepareScan failed because SetWindow() failed");
      return BindingError();
    }
    // The front table is always sent; the back table only for duplex.
    for (const bool front : {true, false}) {
      if (!front && !duplex) break;
      BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
      WORD size = 0;
      m_Settings.GetGammaTable(&red, &green, &blue, &size, front);
      if (!m_CorvexScanner.SendGammaTables(red, green, blue, size, front ? 1 : 0)) {
        LogError(*this, u"PrepareScan failed because SendGammaTables() failed");
        return BindingError();
      }
    }
    if (OverscanAbility()) {
      const bool top = (window.OptionFlags & kWindowTopOverscan) && window.TopOverscanLines != 0;
      // A zero margin is sent when top overscan is off or has no lines.
      if (!m_CorvexScanner.TuneScanLength(1, top ? static_cast<WORD>(m_Settings.TopOverscanMargin()) : 0, 0)) {
        LogError(*this, u"PrepareScan failed because SendTruncLen(false) failed");
        return BindingError();
      }
      const bool length = (window.OptionFlags & kWindowLengthOverscan) && window.LengthOverscanLines != 0;
      if (!m_CorvexScanner.TuneScanLength(1, length ? static_cast<WORD>(m_Settings.LengthOverscanMargin()) : 0, 1)) {
        LogError(*this, u"PrepareScan failed because SendTruncLen(true) failed");
        return BindingError();
      }
    }
    // One background raster per side, e.g. 16 lines × 7500 bytes × 2 sides = 240000 bytes; with 0
    // background lines nothing is read.
    DWORD length = static_cast<DWORD>(window.Param.BGline) * window.BytesPerLine * (duplex ? 2 : 1);
    if (length == 0) return 0;
    try {
      m_Background.assign(length, 0);
    } catch (const std::bad_alloc&) {
      LogError(*this, u"ReadBackground failed because malloc(%d) failed", static_cast<int>(length));
      // Cleared so no partly allocated buffer is left for GetBackgroundData.
      m_Background.clear();
      return LLD_E_NO_MEMORY;
    }
    if (const DWORD error = ReadBackground(m_Background.data(), &length)) {
      LogError(*this, u"PrepareScan failed because ReadBackground() failed");
      return error;
    }
    return 0;
  });
}

// A flatbed has no background raster to read, so the buffer is filled with m_byBackgroundFill
// instead; feeder scans read the raster from the device.
DWORD CQRMCorvexOEMLLD::ReadBackground(BYTE* buffer, DWORD* length) {
  if (m_Settings.GetWindowDescription().Param.ScanMethod == kScanMethodFlatbed) {
    std::memset(buffer, m_byBackgroundFill, *length);
    return 0;
  }
  if (!m_CorvexScanner.ReadBackgroundRaster(buffer, length)) {
    LogError(*this, u"ReadBackground failed");
    return BindingError();
  }
  return 0;
}

}  // namespace lld
