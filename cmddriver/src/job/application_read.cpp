// The application's read of a scan job, on the caller's thread: data out of
// the source stage's block rings (memory mode) or the spool file (disk
// mode, where the read runs the layout and scaling conversions the stages
// run in memory mode), page ends and page errors, padding removal, the
// software gamma and the pad colour for what the page does not fill.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

constexpr BYTE kStatusMore = 0x01;
constexpr BYTE kStatusPageEnd = 0x02;
constexpr DWORD kWaitMs = 50;

// Turns the order of the whole lines of n bytes (the first line last).
void reverse_lines(BYTE* data, DWORD n, DWORD line) {
  const DWORD lines = n / line;
  for (DWORD i = 0; i < lines / 2; ++i) {
    std::swap_ranges(data + i * line, data + (i + 1) * line, data + (lines - 1 - i) * line);
  }
}

}  // namespace

BOOL CScanner::EvaluatePageEnd(ImageHeader& X, WORD S, BYTE* status, BOOL* result, DWORD* jpegLength, bool holdEnd) {
  const DWORD effective = X.dwEffective[S];
  if (X.dwTotalOut[S] < effective) {
    DebugPrint(3, "bStatus=0 but not all data transfered **");
    return FALSE;
  }
  const DWORD error = X.dwError;
  bool ended = false;  // cleanly
  switch (error) {
    case 0:
      // A page the source finished without data has ended too once the
      // device side has moved past it.
      ended = effective != 0 || dwIOPage > dwAPPage;
      break;
    case kErrEndOfPage: ended = true; break;
    case kErrMultifeed:
    case kErrEndOfPageMultifeed:
      if (!X.bMultifeedReported) ReportMultifeedEvent(X, result);
      // A job that reads on after a multifeed has read the side to its end.
      if (SideEndsCleanly(error)) {
        ended = true;
      } else {
        *status |= kStatusPageEnd;
      }
      break;
    default:
      // The side's data before a multifeed is all out: its report comes
      // first, and an error that this read cannot report as well goes with
      // the next read (in a job that reads on, the error that followed it).
      if (X.bMultifeed && !X.bMultifeedReported) ReportMultifeedEvent(X, result);
      if (m_ReadReports.multifeed) {
        m_ReadReports.owedPage = &X;
      } else {
        *status &= static_cast<BYTE>(~kStatusMore);
        ReportPageError(error, result);
      }
      bAPPageEnd = TRUE;
      break;
  }
  // Nothing more comes: the state first. The device side counts the page
  // before it sets EXIT, so an EXIT seen here comes with the page's count;
  // the count taken first could be the one before the page (the device side
  // counting it and exiting in between), and a read of both sides would
  // then end the sheet at a held side's end while the other side goes on.
  if (ThreadState[S] == THREADSTATE_EXIT && dwAPPage >= dwIOPage) {
    *status &= static_cast<BYTE>(~kStatusMore);
    bAPPageEnd = TRUE;
  }
  // The side ended cleanly; the page goes on when the caller holds its end.
  if (ended && holdEnd && !bAPPageEnd) return TRUE;
  if (ended) *status |= kStatusPageEnd;
  if (*status & kStatusPageEnd) {
    if (is_jpeg_mode(m_pAPparam->ScanMode)) *jpegLength = pImageHeader[dwAPPageIndex].dwEOPInfo[2];
    bAPPageEnd = TRUE;
  }
  return bAPPageEnd;
}

DWORD CScanner::AwaitPageData(ImageHeader& X, WORD S, BYTE* status, BOOL* result, DWORD* jpegLength, const char* who,
                              bool holdEnd, bool evaluateEnd) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  for (;;) {
    if (bCancel) return 0;
    const cmddriver::JobProgress::Ticket ticket = m_Progress.ticket();
    const DWORD avail = X.dwEffective[S] - X.dwTotalOut[S];
    DebugPrint(4, "%s.dwAvail = %d", who, avail);
    if (avail != 0) return avail;
    DebugPrint(4, "%s.bStatus=%d, dwError=%d, dwEffective=%d, dwTotalOut=%d", who, X.bStatus[S].load(),
               X.dwError.load(), X.dwEffective[S].load(), X.dwTotalOut[S].load());
    if (X.bStatus[S]) {
      // The source works on the page: wait for its next step. A signalled
      // step is complete, so look again at once; after the poll interval
      // without one, pass the source's mutex so that a running step is done
      // (taking it after every signal would hold the reader up for the
      // source's next step while data is there).
      if (m_Progress.wait(ticket, kWaitMs)) continue;
      DebugPrint(4, "%s.Lock ThreadMutex [%d]", who, S);
      os->MyLockMutex(&ThreadMutex[S], &error, TRUE);
      os->MyUnlockMutex(&ThreadMutex[S], &error);
      DebugPrint(4, "%s.Unlock ThreadMutex [%d]", who, S);
      continue;
    }
    if (!evaluateEnd) {
      // The source finished the page; its last data may have come after
      // `avail` was taken (it stores before it clears its status).
      if (X.dwTotalOut[S] < X.dwEffective[S]) continue;
      return 0;
    }
    if (EvaluatePageEnd(X, S, status, result, jpegLength, holdEnd)) return 0;
    m_Progress.wait(ticket, kWaitMs);
  }
}

void CScanner::TakeFromRing(BufferPage*& readPage, BYTE* destination, DWORD n) {
  while (n != 0) {
    BufferPage* block = readPage;
    const DWORD k = std::min(n, static_cast<DWORD>(block->pEnd - block->pCurRead));
    std::memcpy(destination, block->pCurRead, k);
    block->pCurRead += k;
    block->dwByteLeft.fetch_sub(k);
    destination += k;
    n -= k;
    if (block->pCurRead == block->pEnd) {
      readPage = block->pNext;
      readPage->pCurRead = readPage->pOffset;
    }
  }
}

void CScanner::ReportMultifeed(ImageHeader& X, WORD S, DWORD out, BOOL* result) {
  if (X.bMultifeed && !X.bMultifeedReported && out >= X.dwB4Multifeed[S]) ReportMultifeedEvent(X, result);
}

void CScanner::ReportMultifeedEvent(ImageHeader& X, BOOL* result) {
  ReadReports& reports = m_ReadReports;
  if (reports.multifeed) {
    // A read's FALSE reports one event: this one goes with the next read.
    reports.deferred = &X;
    return;
  }
  X.bMultifeedReported = 1;
  if (X.bSheetMultifeed) {
    // One READ found it for both sides of the sheet: one report for both.
    for (ImageHeader* side : reports.sides) {
      if (side != nullptr && side->bSheetMultifeed) side->bMultifeedReported = 1;
    }
  }
  reports.multifeed = true;
  // A later error of a job that reads on may have taken the page's code.
  const DWORD code = X.dwError;
  ReportPageError(is_multifeed(code) ? code : kErrMultifeed, result);
}

void CScanner::ReportPageError(DWORD code, BOOL* result) {
  m_ReadReports.code = code;
  gErrorCode = code;
  *result = FALSE;
}

bool CScanner::ReadsBothSides(const ReadScanEx2Param* R) const {
  const ScanParam& fw = *pFWparam;
  return fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex && wants_both_sides(fw.ExtScanParam) &&
         R->pRearBuffer != nullptr;
}

bool CScanner::SideEndsCleanly(DWORD error) const {
  if (error == 0 || error == kErrEndOfPage) return true;
  return is_multifeed(error) && (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
}

void CScanner::BeginReadReports(ReadScanEx2Param* R, BOOL* result) {
  ReadReports& reports = m_ReadReports;
  if (pImageHeader == nullptr || dwAPPageIndex < 0) {
    reports = ReadReports{};
    return;
  }
  ImageHeader* const page = &pImageHeader[dwAPPageIndex];
  ImageHeader* const rear = ReadsBothSides(R) ? &pImageHeader[(dwAPPageIndex + 1) % kPageHeaderCount] : nullptr;
  const ReadReports earlier = reports;
  reports = ReadReports{};
  reports.sides[0] = page;
  reports.sides[1] = rear;
  const auto ofThisPage = [&](const ImageHeader* X) { return X != nullptr && (X == page || X == rear); };
  // What an earlier read of this page reached after it had reported a
  // multifeed: the error that ended the page, or another multifeed.
  ImageHeader* const owed = earlier.owedPage;
  if (ofThisPage(owed) && !cmddriver::PageGoesOn(owed->dwError)) {
    R->byStatus &= static_cast<BYTE>(~kStatusMore);
    ReportPageError(owed->dwError, result);
    return;
  }
  ImageHeader* const deferred = earlier.deferred;
  if (ofThisPage(deferred) && deferred->bMultifeed && !deferred->bMultifeedReported) {
    ReportMultifeedEvent(*deferred, result);
  }
}

void CScanner::EndReadReports(ReadScanEx2Param* R, BOOL result) {
  ReadReports& reports = m_ReadReports;
  if (reports.deferred != nullptr && bAPPageEnd && (R->byStatus & kStatusPageEnd) != 0) {
    // The page's end goes with the read that reports the deferred multifeed.
    R->byStatus = static_cast<BYTE>((R->byStatus | kStatusMore) & ~kStatusPageEnd);
    bAPPageEnd = FALSE;
  }
  if (!result && reports.code != 0) gErrorCode = reports.code;
}

BOOL CScanner::APReadFromMemory(ReadScanEx2Param* R) {
  const ScanParam& fw = *pFWparam;
  const bool bDuplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  const bool bRear = bDuplex && (dwAPPage & 1) != 0;
  const bool transferBoth = ReadsBothSides(R);
  const LONG index = dwAPPageIndex;
  ImageHeader& H = pImageHeader[index];
  ImageHeader& H2 = transferBoth ? pImageHeader[(index + 1) % kPageHeaderCount] : H;
  DebugPrint(4, "APReadFromMemory. bRear = %d, bTransferBoth=%d, dwNextPage = %d", bRear, transferBoth, index);
  const WORD S = SourceStage();
  BufferPageSet* set = m_ThreadParam[THREADID_APREAD].pInBuf;
  BYTE* front = R->pBuffer;
  BYTE* rearDest = transferBoth ? R->pRearBuffer : R->pBuffer;
  DWORD remaining = R->dwRequest;
  BOOL result = TRUE;
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  // A read of both sides ends the sheet once both sides have ended: a side
  // that ended cleanly before the other is padded while the other is handed
  // out. The front's clean end is held; the rear's end evaluation ends the
  // sheet once the front has nothing more. An error ends it at once.
  while (remaining > 0 && !bAPPageEnd && !bCancel) {
    DWORD n = remaining;
    bool frontOn = false;  // the front handed out bytes in this step
    if (!bRear || transferBoth) {
      const DWORD avail =
          AwaitPageData(H, S, &R->byStatus, &result, &R->dwJPEGResultLength, "APReadFromMemory", transferBoth);
      if (avail == 0 && (!transferBoth || bAPPageEnd || bCancel)) break;
      frontOn = avail != 0;
      if (frontOn) {
        n = std::min(n, avail);
        DebugPrint(4, "APReadFromMemory.dwTransfer = %d", n);
        os->MyLockMutex(&ThreadMutex[THREADID_APREAD], &error, TRUE);
        TakeFromRing(set->pCurReadPage, front + R->dwEffective, n);
        H.dwTotalOut[S] += n;
        os->MyUnlockMutex(&ThreadMutex[THREADID_APREAD], &error);
        ReportMultifeed(H, S, H.dwTotalOut[S], &result);
      }
    }
    if (bRear || transferBoth) {
      DebugPrint(4, "APReadFromMemory.***REAR***");
      // While the front goes on, both buffers take the front's count: wait
      // for the rear to have it or to finish (a clean end is held, and the
      // rear is padded until the front ends too).
      const bool paired = transferBoth && frontOn;
      DWORD avail = 0;
      while (!bCancel) {
        const cmddriver::JobProgress::Ticket ticket = m_Progress.ticket();
        avail = AwaitPageData(H2, S, &R->byStatus, &result, &R->dwJPEGResultLength, "APReadFromMemory.Rear", paired);
        if (avail == 0 || !paired || avail >= n) break;
        if (!H2.bStatus[S]) {
          // The rear finished: all it has, also what it stored after
          // `avail` was taken (it stores before it clears its status).
          avail = H2.dwEffective[S] - H2.dwTotalOut[S];
          break;
        }
        m_Progress.wait(ticket, kWaitMs);
      }
      if (avail == 0 && !paired) break;
      const DWORD m = std::min(n, avail);
      if (m != 0) {
        os->MyLockMutex(&ThreadMutex[THREADID_APREAD], &error, TRUE);
        TakeFromRing(set->pRearCurReadPage, rearDest + R->dwEffective, m);
        H2.dwTotalOut[S] += m;
        os->MyUnlockMutex(&ThreadMutex[THREADID_APREAD], &error);
        ReportMultifeed(H2, S, H2.dwTotalOut[S], &result);
      }
      // The side that ended first is padded in step with the page's pixels.
      if (!paired) {
        if (transferBoth) DoPadding(front + R->dwEffective, m, FALSE, H2.dwTotalOut[S] - m);
        n = m;
      } else if (m < n) {
        DoPadding(rearDest + R->dwEffective + m, n - m, TRUE, H.dwTotalOut[S] - n + m);
      }
    }
    R->dwEffective += n;
    remaining -= n;
    NotifyProgress();
  }
  if (remaining > 0) {
    if (!bRear || transferBoth) DoPadding(front + R->dwEffective, remaining, FALSE);
    if (bRear || transferBoth) DoPadding(rearDest + R->dwEffective, remaining, TRUE);
  }
  return result;
}

BOOL CScanner::APReadFromDisk(BYTE* buffer, DWORD n, DWORD* read, BYTE* status, DWORD* jpegLength, DWORD pageIndex,
                              BOOL rear, bool holdEnd) {
  *read = 0;
  const int side = rear ? 1 : 0;
  const WORD S = SourceStage();
  ImageHeader& X = pImageHeader[pageIndex % kPageHeaderCount];
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  BOOL result = TRUE;
  // A three-pass rear page is read from the file's end, whole device lines
  // at a time (the callers ask for whole lines), each chunk's lines turned.
  const bool flipped = ThreePassRearPage();
  const DWORD line = BytesPerLine(*pFWparam);
  while (n > 0) {
    // A chunk that holds data is handed out before the page end is evaluated
    // (also when the source finishes the page while this waits for more), so
    // that the read that reports the end, or an error that ends the page,
    // has handed out the page's last bytes.
    const DWORD avail = AwaitPageData(X, S, status, &result, jpegLength, "APReadFromDisk", holdEnd, *read == 0);
    if (avail == 0) break;
    DWORD k = std::min(avail, n);
    // Less than a line is left only where the page ends within a line.
    if (flipped && line != 0 && k >= line) k -= k % line;
    const DWORD before = X.dwTotalOut[S];
    const DWORD offset = flipped ? X.dwEffective[S] - k - before : before;
    if (flipped) DebugPrint(4, "dwReadOffset = %u", offset);
    os->MyLockMutex(&ThreadMutex[THREADID_APREAD], &error, TRUE);
    os->MyLockMutex(&m_Store.spoolMutex[side], &error, TRUE);
    const BOOL got = os->ReadFromFile(m_Store.spool[side], offset, k, buffer);
    os->MyUnlockMutex(&m_Store.spoolMutex[side], &error);
    os->MyUnlockMutex(&ThreadMutex[THREADID_APREAD], &error);
    if (got && flipped && line != 0) reverse_lines(buffer, k, line);
    if (!got) {
      // The destination could not take the bytes (a caller's mapped buffer
      // whose file was shrunk makes the copy fail): that fails this read
      // and ends the page for it, as any other page error does; reading
      // again would only fail again.
      X.dwError = kErrResource;
      ReportPageError(kErrResource, &result);
      *status &= static_cast<BYTE>(~kStatusMore);
      bAPPageEnd = TRUE;
      break;
    }
    ReportMultifeed(X, S, before, &result);
    *read += k;
    X.dwTotalOut[S] += k;
    NotifyProgress();
    DebugPrint(4, "APReadFromDisk.imhs->dwTotalOut[%d]=%d", S, X.dwTotalOut[S].load());
    buffer += k;
    n -= k;
  }
  return result;
}

BOOL CScanner::FillSpoolBuffer(ReadScanEx2Param* R, int slot, DWORD pageIndex, BOOL rearFile, bool pack, DWORD request,
                               DWORD* held, bool holdEnd) {
  *held = 0;
  ScaleVar& v = scaleVar;
  // Pages of the rear file convert with the rear side's state, as in the
  // resize stage. A scaled page starts that state afresh (the job's first
  // page, and each page after Stop_Scan has cleared its line counts).
  const int side = rearFile ? 1 : 0;
  if (bScaled && v.dwSrcLineDone[side] == 0 && v.dwCurDesLine[side] == 0) m_Scaled.ResetSide(side);
  BYTE* chunk = bScaled ? m_ChunkScratch[slot].data() : m_SpoolBuffer[slot].data();
  DWORD k = 0;
  const BOOL result =
      APReadFromDisk(chunk, request, &k, &R->byStatus, &R->dwJPEGResultLength, pageIndex, rearFile, holdEnd);
  if (pack && k != 0) {
    const DWORD code = cmddriver::PackLines(chunk, chunk, k, pFWparam->PixelNum, pFWparam->BitsPerPixel, m_LineScratch);
    if (code != 0) {
      gErrorCode = code;
      return FALSE;
    }
  }
  if (!bScaled) {
    *held = k;
    return result;
  }
  // The chunk's whole device lines into the spool buffer; lines past the
  // application's page are dropped, as is an incomplete last line.
  BYTE* buffer = m_SpoolBuffer[slot].data();
  const DWORD line = v.dwDesBytesPerLine;
  const DWORD room = dwSpoolBufferSize - line;  // the last line is the held line's
  const DWORD lines = m_Scaled.LinesToConvert(k / v.dwSrcBytesPerLine, room, side);
  DWORD error = 0;
  DWORD produced = lines != 0 ? m_Scaled.Convert(chunk, lines, buffer, room, side, &error) : 0;
  if (error != 0) {
    gErrorCode = error;
    return FALSE;
  }
  // The page's last line: the device side finished the page cleanly and all
  // of it is read, or the application's lines are complete.
  const ImageHeader& X = pImageHeader[pageIndex % kPageHeaderCount];
  const WORD S = SourceStage();
  const bool sourceDone = X.bStatus[S] == 0 && X.dwTotalOut[S] >= X.dwEffective[S] && cmddriver::PageGoesOn(X.dwError);
  if (sourceDone || v.dwCurDesLine[side] >= v.dwDesLine) {
    produced += m_Scaled.Flush(side, buffer + produced, dwSpoolBufferSize - produced, &error);
    if (error != 0) {
      gErrorCode = error;
      return FALSE;
    }
  }
  *held = produced;
  return result;
}

BOOL CScanner::APReadFromSpool(ReadScanEx2Param* R) {
  const ScanParam& fw = *pFWparam;
  const bool bDuplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  const bool bRear = bDuplex && (dwAPPage & 1) != 0;
  const bool transferBoth = ReadsBothSides(R);
  // Line planes from the device become pixel RGB, as the pack stage makes
  // them in memory mode.
  const bool pack = (m_Inquiry.AbilityEx5 & 0x40) != 0 && is_color_mode(fw.ScanMode) && !bYCC;
  // A three-pass rear page is refilled by whole lines, so that a request
  // of any size takes its bytes from the spool buffer.
  const bool flipped = ThreePassRearPage();
  DWORD remaining = R->dwRequest;
  BOOL result = TRUE;
  while (remaining > 0) {
    if (dwSpoolHeld != 0) {
      const DWORD k = std::min(remaining, dwSpoolHeld);
      std::memcpy(R->pBuffer + R->dwEffective, m_SpoolBuffer[0].data() + dwSpoolReadOffset, k);
      if (transferBoth) {
        std::memcpy(R->pRearBuffer + R->dwEffective, m_SpoolBuffer[1].data() + dwSpoolReadOffset, k);
      }
      dwSpoolReadOffset += k;
      dwSpoolHeld -= k;
      R->dwEffective += k;
      remaining -= k;
      continue;
    }
    if (bAPPageEnd || bCancel) break;
    if (!bScaled && !pack && !transferBoth && !flipped) {
      // Nothing to convert or pair: the file's bytes go straight to the
      // caller's buffer.
      DWORD k = 0;
      const BOOL got = APReadFromDisk(R->pBuffer + R->dwEffective, remaining, &k, &R->byStatus, &R->dwJPEGResultLength,
                                      dwAPPageIndex, bRear);
      if (!got) result = FALSE;
      R->dwEffective += k;
      remaining -= k;
      if (k == 0 && !got) break;
      continue;
    }
    dwSpoolReadOffset = 0;
    // A scaled job reads the device lines of one buffer of output at a time.
    const DWORD request = bScaled ? static_cast<DWORD>(m_ChunkScratch[0].size()) : dwSpoolBufferSize;
    DWORD k = 0;
    // Once a rear whose error or multifeed ended the sheet is all out, the
    // front is read no further: the sheet's end, evaluated again by the
    // read after one that could not take the last chunk whole, is the rear's.
    // A multifeed that the job reads on through ends the rear alone.
    const ImageHeader& rearPage = pImageHeader[(dwAPPageIndex + 1) % kPageHeaderCount];
    const WORD S = SourceStage();
    const bool rearFailed = transferBoth && rearPage.bStatus[S] == 0 &&
                            rearPage.dwTotalOut[S] >= rearPage.dwEffective[S] && !SideEndsCleanly(rearPage.dwError);
    BOOL filled = rearFailed || FillSpoolBuffer(R, 0, dwAPPageIndex, bRear, pack, request, &k, transferBoth);
    if (transferBoth) {
      // While the front goes on, the rear takes the front's count and its
      // clean end waits for the front's; after the front's end it takes
      // whole chunks and its end ends the sheet. A front end that ended the
      // sheet (an error, a multifeed's end) is found with nothing left of
      // the front to hand out: the sheet ends there, the rear unread.
      DWORD rear = 0;
      const bool frontOn = k != 0;
      if (!bAPPageEnd &&
          !FillSpoolBuffer(R, 1, dwAPPageIndex + 1, TRUE, pack, bScaled || !frontOn ? request : k, &rear, frontOn)) {
        filled = FALSE;
      }
      // The side that ended first is padded up to the other's count.
      if (rear < k) DoPadding(m_SpoolBuffer[1].data() + rear, k - rear, TRUE, rear);
      if (k < rear) DoPadding(m_SpoolBuffer[0].data() + k, rear - k, FALSE, k);
      k = std::max(k, rear);
    }
    dwSpoolHeld = k;
    // A failure (a multifeed the job reads on through) stays the read's
    // result whatever later refills of the read find.
    if (!filled) result = FALSE;
    if (k == 0 && !filled) break;
  }
  if (dwSpoolHeld != 0 && bAPPageEnd && (R->byStatus & kStatusPageEnd)) {
    // The refill that found the page's end also gave its last line, which
    // this read could not take whole: the end goes with the read that
    // delivers the rest (and evaluates the end again).
    R->byStatus = static_cast<BYTE>((R->byStatus | kStatusMore) & ~kStatusPageEnd);
    bAPPageEnd = FALSE;
  }
  if (remaining > 0) {
    DoPadding(R->pBuffer + R->dwEffective, remaining, bRear && !transferBoth);
    if (transferBoth) DoPadding(R->pRearBuffer + R->dwEffective, remaining, TRUE);
  }
  return result;
}

void CScanner::DoPadding(BYTE* buffer, DWORD n, BOOL rear, DWORD offset) {
  DebugPrint(5, "CScanner::DoPadding, dwSize = %d, bRear = %d", n, rear);
  const std::array<BYTE, 6>& pad = m_Gamma.padColor();
  const BYTE* colour = pad.data() + (rear ? 3 : 0);
  const BYTE mode = m_pAPparam->ScanMode;
  if (mode == kScanModeYcc) {
    // Four pixels of the front colour as one YCbCr group.
    BYTE pixels[12];
    for (int i = 0; i < 4; ++i) std::memcpy(pixels + 3 * i, pad.data(), 3);
    BYTE group[6];
    cmddriver::RGBToYCC420(pixels, group, sizeof(pixels), 2);
    for (DWORD i = 0; i < n; ++i) buffer[i] = group[(offset + i) % 6];
  } else if (is_color_mode(mode)) {
    for (DWORD i = 0; i < n; ++i) buffer[i] = colour[(offset + i) % 3];
  } else {
    std::memset(buffer, colour[0], n);
  }
}

BOOL CScanner::ReadFromSource(ReadScanEx2Param* R, DWORD srcBpl) {
  if (bUseDisk) return APReadFromSpool(R);
  if (ThreePassRearPage()) return APFlipReadFromMemory(R, srcBpl);
  return APReadFromMemory(R);
}

BOOL CScanner::ReadPaddedLines(ReadScanEx2Param* R, DWORD dstBpl, DWORD srcBpl) {
  const ScanParam& ap = *m_pAPparam;
  const bool rearBuffer = R->pRearBuffer != nullptr;
  // What an earlier request left of a line comes first.
  const DWORD carried = m_PadCarry[0].take(R->pBuffer, R->dwRequest);
  if (rearBuffer) m_PadCarry[1].take(R->pRearBuffer, carried);
  const DWORD wanted = R->dwRequest - carried;
  // The request's whole lines, and the line it ends in.
  const DWORD lines = wanted / dstBpl + (wanted % dstBpl != 0 ? 1 : 0);
  ReadScanEx2Param T = *R;
  T.dwRequest = lines * srcBpl;
  try {
    for (int side = 0; side < (rearBuffer ? 2 : 1); ++side) {
      m_PadScratch[side].resize(T.dwRequest);
      m_PadCarry[side].reserve(srcBpl);
    }
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  T.pBuffer = m_PadScratch[0].data();
  T.pRearBuffer = rearBuffer ? m_PadScratch[1].data() : nullptr;
  const BOOL result = T.dwRequest != 0 ? ReadFromSource(&T, srcBpl) : TRUE;

  // The padding goes from the left of each line on the front side of a
  // U-shaped sheet path, from the right otherwise.
  const bool leftSide = m_Quirks.bUShapeADF && (ap.ScanMethod == kScanMethodFeederFront ||
                                                (ap.ScanMethod == kScanMethodFeederDuplex && (dwAPPage & 1) == 0));
  auto discard = [&](const BYTE* source, BYTE* destination, DWORD n, int side) {
    if (leftSide && side == 0) {
      cmddriver::DiscardLeft(source, destination, n, srcBpl, dstBpl);
    } else {
      cmddriver::DiscardRight(source, destination, n, srcBpl, dstBpl);
    }
  };
  BYTE* const out[2] = {R->pBuffer + carried, rearBuffer ? R->pRearBuffer + carried : nullptr};
  const DWORD got = T.dwEffective / srcBpl;
  const DWORD whole = std::min(got, wanted / dstBpl);
  DWORD delivered = whole * dstBpl;
  for (int side = 0; side < (rearBuffer ? 2 : 1); ++side) {
    const BYTE* source = side == 0 ? T.pBuffer : T.pRearBuffer;
    discard(source, out[side], whole * srcBpl, side);
    if (got > whole) {
      // The line the request ends in: its first part now, its rest waits.
      discard(source + whole * srcBpl, m_PadCarry[side].line(), srcBpl, side);
      m_PadCarry[side].hold(0, dstBpl);
      m_PadCarry[side].take(out[side] + delivered, wanted - delivered);
    }
  }
  if (got > whole) delivered = wanted;
  R->byStatus = T.byStatus;
  R->dwJPEGResultLength = T.dwJPEGResultLength;
  R->dwEffective = carried + delivered;
  if (m_PadCarry[0].held() != 0 && (R->byStatus & kStatusPageEnd)) {
    // The page's last line is not all out: the end goes with the read that
    // hands out its rest (and evaluates the end again).
    R->byStatus = static_cast<BYTE>((R->byStatus | kStatusMore) & ~kStatusPageEnd);
    bAPPageEnd = FALSE;
  }
  // The caller's buffer is always filled: pad the part no line reached.
  PadRestOfRequest(R);
  return result;
}

void CScanner::PadRestOfRequest(ReadScanEx2Param* R) {
  const bool rearBuffer = R->pRearBuffer != nullptr;
  const bool rearPage = pFWparam->ScanMethod == kScanMethodFeederDuplex && !b3passDuplex && (dwAPPage & 1) != 0;
  DoPadding(R->pBuffer + R->dwEffective, R->dwRequest - R->dwEffective, rearPage && !rearBuffer);
  if (rearBuffer) DoPadding(R->pRearBuffer + R->dwEffective, R->dwRequest - R->dwEffective, TRUE);
}

BOOL CScanner::ReadCancelledJob(ReadScanEx2Param* R) {
  // Nothing more comes: the read says so, so that a caller reading until
  // the job's end stops. A page the cancel cut does not report its end.
  R->byStatus &= static_cast<BYTE>(~kStatusMore);
  const DWORD error = pImageHeader != nullptr && dwAPPageIndex >= 0 ? pImageHeader[dwAPPageIndex].dwError.load() : 0;
  if (is_device_abort(error)) {
    // The device aborted the page and its reader ended the job's reading:
    // the read reports the abort.
    gErrorCode = error;
    return FALSE;
  }
  PadRestOfRequest(R);
  return TRUE;
}

CScanner::ApDumpName::ApDumpName(LONG page) {
  std::snprintf(text, sizeof(text), "ImageToAP%ld.raw", static_cast<long>(page));
}

void CScanner::DumpHandedOut(const ReadScanEx2Param& R) const {
  if (R.dwEffective == 0 || g_pDebugLog == nullptr || g_pDebugLog->level() < ApDumpName::kLevel) return;
  DebugSaveFileBin(ApDumpName::kLevel, ApDumpName(dwAPPage).text, R.pBuffer, R.dwEffective);
  const bool twoSided = m_pAPparam->ScanMethod == kScanMethodFeederDuplex && bTransferBoth;
  if (twoSided && R.pRearBuffer != nullptr) {
    DebugSaveFileBin(ApDumpName::kLevel, ApDumpName(dwAPPage + 1).text, R.pRearBuffer, R.dwEffective);
  }
}

bool CScanner::ReadEndsContinuousPage(BOOL result, BYTE status) const {
  if (pImageHeader == nullptr || dwAPPageIndex < 0) return false;
  if ((status & kStatusPageEnd) != 0) return true;
  if (result) return false;
  const DWORD error = pImageHeader[dwAPPageIndex].dwError;
  if (error == 0 || error == kErrEndOfPage) return false;
  return error != kErrMultifeed || (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) == 0;
}

void CScanner::TurnContinuousPage(BYTE* status) {
  // What the read reported stays the caller's to see.
  const DWORD reported = gErrorCode;
  ImageHeader& page = pImageHeader[dwAPPageIndex];
  if (page.dwError == kErrMultifeed) {
    // A multifeed ends the device side's reading with the block that holds
    // it: the page is let end there, not cancelled while the device side
    // closes it.
    WaitWhile(kWaitMs, [&] { return page.bStatus[THREADID_DATAIN] != 0 && !bCancel; });
  }
  TurnedPage turned;
  turned.stopOwed = true;
  turned.stopResult = Stop_Scan();
  turned.stopError = gErrorCode;
  if (turned.stopResult && bInAPJobState) {
    DebugPrint(4, "Read_Scan_Ex2. continuous scan, the next page starts");
    turned.startOwed = true;
    turned.startResult = Start_Scan();
    turned.startError = gErrorCode;
  } else {
    *status &= static_cast<BYTE>(~kStatusMore);
  }
  m_TurnedPage = turned;
  gErrorCode = reported;
}

BOOL CScanner::Read_Scan_Ex2(ReadScanEx2Param* R) {
  R->byStatus = 0x81;
  R->dwReserved1 = 0;
  R->dwEffective = 0;
  R->dwReturned = R->dwRequest;
  if (dwAPPage < 0) {
    DebugPrint(3, "Invalid AP page count! Try to Start_Scan...");
    if (!Start_Scan()) {
      // No page started (the job has no parameters): nothing comes.
      R->byStatus &= static_cast<BYTE>(~kStatusMore);
      return FALSE;
    }
  }
  if (R->dwRequest == 0) return TRUE;
  // The caller reads the page a continuous job's last read started: its
  // next stop and start are that page's.
  m_TurnedPage = {};
  if (bCancel) return ReadCancelledJob(R);
  BOOL deferredReport = TRUE;
  BeginReadReports(R, &deferredReport);
  const ScanParam& ap = *m_pAPparam;
  const PaddedWidth padding = ap.ScanMode < kApScanModes ? m_PaddedWidth[ap.ScanMode] : PaddedWidth{};
  const DWORD pairFactor = bYCCOutput ? 2 : 1;
  const DWORD dstBpl = padding.dwAPPixelNum * ap.BitsPerPixel / 8 * pairFactor;
  const DWORD srcBpl = ApSourceLineBytes();
  const BOOL read = padding.bPadded != 0 && dstBpl != 0 && srcBpl != 0 ? ReadPaddedLines(R, dstBpl, srcBpl)
                                                                       : ReadFromSource(R, srcBpl);
  const BOOL result = read && deferredReport;
  EndReadReports(R, result);
  if (m_Quirks.bDriverDoGamma && !is_one_bit_mode(ap.ScanMode)) {
    const bool rearTables =
        ap.ScanMethod == kScanMethodFeederRear || (ap.ScanMethod == kScanMethodFeederDuplex && (dwAPPage & 1) != 0);
    m_Gamma.ApplyGamma(R->pBuffer, R->dwEffective, rearTables, ap.ScanMode, ap.ColorFilter);
    if (R->pRearBuffer != nullptr && wants_both_sides(ap.ExtScanParam)) {
      m_Gamma.ApplyGamma(R->pRearBuffer, R->dwEffective, true, ap.ScanMode, ap.ColorFilter);
    }
  }
  DumpHandedOut(*R);
  if (bContinuousScan && ReadEndsContinuousPage(result, R->byStatus)) TurnContinuousPage(&R->byStatus);
  return result;
}
