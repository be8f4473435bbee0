// CScanner: control side of a scan job. Opens and closes the job, runs the
// device commands that precede each page, starts and ends pages, and waits
// for the job's threads where a page must be complete. Waits on the other
// threads look at their state each time the job's progress event fires, at
// the latest after the poll interval.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cmddriver/bits.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/calibration.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/job/job_recovery.h"
#include "cmddriver/record_fields.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;
using cmddriver::low32;

constexpr DWORD kPollMs = 50;
constexpr DWORD kDataInPollMs = 100;
constexpr BYTE kSendQuantTables = 0x80;  // CompressionArg: the host's tables go to the device

// ITU-T T.81 Annex K: luminance (Table K.1), then chrominance (Table K.2),
// each column by column.
// clang-format off
constexpr BYTE kStandardQuantTables[128] = {
    16, 12, 14, 14, 18, 24, 49, 72,
    11, 12, 13, 17, 22, 35, 64, 92,
    10, 14, 16, 22, 37, 55, 78, 95,
    16, 19, 24, 29, 56, 64, 87, 98,
    24, 26, 40, 51, 68, 81, 103, 112,
    40, 58, 57, 87, 109, 104, 121, 100,
    51, 60, 69, 80, 103, 113, 120, 103,
    61, 55, 56, 62, 77, 92, 101, 99,
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
};
// clang-format on

LONG next_index(LONG index) { return index >= static_cast<LONG>(kPageHeaderCount) - 1 ? 0 : index + 1; }

// A ring back at its first block with nothing in it.
void restart_ring(BufferPage* first, BufferPage*& read, BufferPage*& write) {
  if (first == nullptr) return;
  read = write = first;
  first->dwByteLeft = 0;
  first->pCurRead = first->pCurWrite = first->pOffset;
}

// Moves a ring's read position over n bytes, block by block; with
// `take_down` each block's unread count drops by the bytes passed. A ring
// whose blocks hold nothing more ends the walk.
void advance_read(BufferPage*& page, DWORD n, bool take_down) {
  const BufferPage* idle_from = nullptr;  // first block of a run of blocks that gave nothing
  while (n > 0 && page != nullptr) {
    const DWORD to_end = static_cast<DWORD>(page->pEnd - page->pCurRead);
    const DWORD step = n < to_end ? n : to_end;
    if (step == 0) {
      if (page == idle_from) return;
      if (idle_from == nullptr) idle_from = page;
    } else {
      idle_from = nullptr;
    }
    page->pCurRead += step;
    if (take_down) page->dwByteLeft.fetch_sub(step);
    n -= step;
    if (page->pCurRead >= page->pEnd) {
      page = page->pNext;
      if (page != nullptr) page->pCurRead = page->pOffset;
    }
  }
}

}  // namespace

BOOL CScanner::Start_Scan_Job() {
  DebugPrint(3, "CScanner::Start_Scan_Job, bInAPJobState = %d", static_cast<int>(bInAPJobState));
  if (bInAPJobState) return TRUE;
  bInAPJobState = TRUE;
  bCancel = FALSE;
  bBackground = FALSE;
  bContinuousScan = FALSE;
  bAPPageEnd = FALSE;
  m_TurnedPage = {};
  // Each job decides afresh whether it spools to disk.
  bUseDisk = FALSE;
  dwSpoolBufferSize = 0;
  dwSpoolHeld = 0;
  dwSpoolReadOffset = 0;
  std::memcpy(JPEGQuantTables, kStandardQuantTables, sizeof(JPEGQuantTables));
  ++gScanJobCount;
  DebugPrint(3, "CScanner::Start_Scan_Job=TRUE");
  return TRUE;
}

BOOL CScanner::StartScanForCaller() {
  const TurnedPage turned = std::exchange(m_TurnedPage, {});
  if (!turned.startOwed) return Start_Scan();
  DebugPrint(3, "Start_Scan. the read has started this page, return %d", turned.startResult);
  if (!turned.startResult) gErrorCode = turned.startError;
  return turned.startResult;
}

BOOL CScanner::StopScanForCaller() {
  if (!m_TurnedPage.stopOwed) {
    m_TurnedPage = {};
    return Stop_Scan();
  }
  m_TurnedPage.stopOwed = false;
  DebugPrint(3, "Stop_Scan. the read has stopped this page, return %d", m_TurnedPage.stopResult);
  if (!m_TurnedPage.stopResult) gErrorCode = m_TurnedPage.stopError;
  return m_TurnedPage.stopResult;
}

BOOL CScanner::Do_Cancel() {
  CancelPage();
  DebugPrint(1, "Do_Cancel, bCancel = TRUE");
  NotifyProgress();
  return TRUE;
}

void CScanner::LockBarrier(WORD wID, const char* who) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  DebugPrint(4, "%s.Lock ThreadMutex [%d]", who, wID);
  os->MyLockMutex(&ThreadMutex[wID], &error, TRUE);
  os->MyUnlockMutex(&ThreadMutex[wID], &error);
  DebugPrint(4, "%s.UnLock ThreadMutex [%d]", who, wID);
}

BOOL CScanner::Start_Scan() {
  bStartScanFailed = FALSE;
  const ScanParam* ap = m_pAPparam.get();
  // A page needs the job's parameters: none were given, or the stop of a
  // failed page ended the job and forgot them (a new job needs new ones).
  if (ap == nullptr || BytesPerLine(*ap) == 0) {
    DebugPrint(3, "Start_Scan. no scan parameters, return FALSE");
    gErrorCode = kErrBadParameter;
    bStartScanFailed = TRUE;
    return FALSE;
  }
  bTransferBoth = wants_both_sides(ap->ExtScanParam) && !b3passDuplex;
  bAPPageEnd = FALSE;
  // A page's read starts at its own first byte: what the last page's reads
  // held back (the spool buffer's rest, a part line) is not handed on.
  m_FlipCarry.forget();
  for (cmddriver::LineCarry& carry : m_PadCarry) carry.forget();
  dwSpoolHeld = 0;
  dwSpoolReadOffset = 0;

  DWORD lastError = 0;  // the error of the page before, as it ended
  if (dwAPPage < 0) {
    dwAPPage = 0;
    dwAPPageIndex = 0;
  } else {
    const int steps = ap->ScanMethod == kScanMethodFeederDuplex && bTransferBoth ? 2 : 1;
    for (int k = 0; k < steps; ++k) {
      if (pImageHeader != nullptr) {
        lastError = pImageHeader[dwAPPageIndex].dwError;
        pImageHeader[dwAPPageIndex].Clear();
      }
      ++dwAPPage;
      dwAPPageIndex = next_index(dwAPPageIndex);
    }
  }
  DebugPrint(4, "Start_Scan() in, dwAPPage = %d, dwAPPageIndex = %d", dwAPPage.load(), dwAPPageIndex.load());
  const bool rear = ap->ScanMethod == kScanMethodFeederDuplex && (dwAPPage & 1) != 0;
  DebugCreateFile(ApDumpName::kLevel, ApDumpName(dwAPPage).text);
  if (bTransferBoth) DebugCreateFile(ApDumpName::kLevel, ApDumpName(dwAPPage + 1).text);
  if (bBatchScan && dwAPPage > 0 && dwAPPage <= dwIOPage) {
    DebugPrint(3, "Start_Scan. batchscan -- just return");
    return TRUE;
  }
  if (rear && !bTransferBoth && !b3passDuplex) {
    DebugPrint(3, "---- duplex rear, return TRUE");
    return TRUE;
  }
  if (!bInAPJobState && !Start_Scan_Job()) {
    bStartScanFailed = TRUE;
    return FALSE;
  }
  BOOL result = TRUE;
  // The YCbCr stages hand no data on; such a job cannot be served.
  if ((bYCC && !bYCCOutput) || (bYCCOutput && !bYCC)) {
    DebugPrint(1, "Start_Scan. YCbCr transfer is not served");
    gErrorCode = kErrBadParameter;
    bStartScanFailed = TRUE;
    return FALSE;
  }
  if (m_Stages.Thread(THREADID_DATAIN) == nullptr && !CreateThreadAndEvent()) {
    gErrorCode = kErrResource;
    result = FALSE;
  }
  for (WORD id = 0; id < kStageCount; ++id) {
    if (!m_ThreadParam[id].bUsed || ThreadStateMutex[id] == nullptr) continue;
    DebugPrint(4, "StartScan.Lock ThreadStateMutex [%d]", id);
    DebugPrint(4, "StartScan.SignalCond ThreadStateCondVar [%d]", id);
    // A stage that waits for the page goes on; one that already ended the
    // job's reading (a fast device may finish before this loop) stays ended.
    SetThreadStateFrom(id, THREADSTATE_WAIT, THREADSTATE_AVAIL);
    DebugPrint(4, "StartScan.UnLock ThreadStateMutex [%d]", id);
  }
  NotifyProgress();

  if (result && rear && b3passDuplex && pImageHeader != nullptr) {
    // The rear page is read bottom-up: it must be complete first. A cancel
    // ends the wait, and so does the end of the job's reading before the
    // device side came to this page (the sheet's front pass failed): the
    // page then fails with the error its sheet ended with.
    ImageHeader& page = pImageHeader[dwAPPageIndex];
    const auto reading_ended = [&] {
      return ThreadState[THREADID_DATAIN] == THREADSTATE_EXIT && page.bStatus[THREADID_DATAIN] == 0;
    };
    WaitWhile(kDataInPollMs, [&] {
      const bool busy = page.bStatus[THREADID_DATAIN] != 0 || page.dwEffective[THREADID_DATAIN] == 0;
      if (!(busy && dwAPPage >= dwIOPage) || bCancel || reading_ended()) return false;
      LockBarrier(THREADID_DATAIN, "Start_Scan");
      return true;
    });
    for (WORD id = 1; id < kStageCount; ++id) {
      if (!m_ThreadParam[id].bUsed) continue;
      WaitWhile(kPollMs, [&] {
        if (bCancel) return false;
        LockBarrier(id, "Start_Scan");
        return page.bStatus[id] != 0;
      });
    }
    if (bCancel || dwAPPage >= dwIOPage) {
      DebugPrint(3, "Start_Scan. the rear page will not come, bCancel = %d", static_cast<int>(bCancel));
      if (page.dwError == 0) page.dwError = lastError;
      if (page.dwError != 0) gErrorCode = page.dwError.load();
      result = FALSE;
    } else if (!bUseDisk) {
      const DWORD error = page.dwError;
      result = error == 0 || error == kErrEndOfPage || error == kErrMultifeed;
      if (result) SkipToLastLine(dwAPPageIndex);
    }
  }
  if (!result) bStartScanFailed = TRUE;
  DebugPrint(5, "CScanner::Start_Scan() out = %d", result);
  return result;
}

void CScanner::SkipToLastLine(LONG index) {
  if (pImageHeader == nullptr || m_pAPparam == nullptr || pFWparam == nullptr || index < 0) return;
  // The lines the flipped read steps over, as it counts them.
  const DWORD line = ApSourceLineBytes();
  const DWORD effective = pImageHeader[index].dwEffective[SourceStage()];
  // Nothing to skip unless the page holds more than one line.
  if (effective <= line) return;
  BufferPageSet* set = m_ThreadParam[THREADID_APREAD].pInBuf;
  if (set == nullptr) return;
  advance_read(set->pCurReadPage, effective - line, false);
}

BOOL CScanner::Read_Scan_Ex(ReadScanExParam* param) {
  ReadScanEx2Param request{};
  request.dwSize = sizeof(ReadScanEx2Param);
  request.dwFlag = 0x40000000;
  request.pBuffer = param->pBuffer;
  request.dwRequest = param->dwRequest;
  // The device thread reads the device parameters while the page runs: they
  // are written only when the bit really changes.
  if (pFWparam != nullptr && (pFWparam->ExtScanParam & kExtScanBothSides) != 0)
    pFWparam->ExtScanParam &= static_cast<WORD>(~kExtScanBothSides);
  const BOOL result = Read_Scan_Ex2(&request);
  param->dwEffective = request.dwEffective;
  // Before any accepted parameters there is no line length: no lines.
  const DWORD line = m_pAPparam != nullptr ? BytesPerLine(*m_pAPparam) : 0;
  param->dwLine = line != 0 ? request.dwEffective / line : 0;
  return result;
}

BOOL CScanner::Stop_Scan() {
  DebugPrint(3, "CScanner::Stop_Scan() in");
  if (!bInAPJobState) return TRUE;
  if (pImageHeader == nullptr) {
    DebugPrint(5, "Stop_Scan. pImageHeader =NULL. Nothing started.");
    return End_Scan_Job();
  }
  const ScanParam& ap = *m_pAPparam;
  const ScanParam& fw = *pFWparam;
  const LONG index = dwAPPageIndex < 0 ? 0 : dwAPPageIndex.load();
  ImageHeader& page = pImageHeader[index];
  const WORD source = SourceStage();
  // A cancelled page is not waited for: its threads may still be in their
  // last step, so what they use (the read positions, the scaling state) is
  // left alone; the job ends below, and its end joins them.
  const bool cancelled = bCancel;
  if (!cancelled) {
    WaitWhile(kPollMs, [&] {
      if (!(page.bStatus[THREADID_DATAIN] != 0 && dwAPPage >= dwIOPage)) return false;
      if (fw.ScanMethod == kScanMethodFlatbed && page.dwTotalOut[source] > 0) {
        if (!bCancel) DebugPrint(4, "Stop_Scan.Flatbed call DoCancel");
        CancelPage();
      } else if (bContinuousScan) {
        if (!bCancel) DebugPrint(4, "Stop_Scan.continue scan call DoCancel");
        CancelPage();
      }
      LockBarrier(THREADID_DATAIN, "StopScan");
      return page.bStatus[THREADID_DATAIN] != 0;
    });
    for (WORD id = 1; id < kStageCount; ++id) {
      if (!m_ThreadParam[id].bUsed) continue;
      WaitWhile(kPollMs, [&] {
        if (page.bStatus[id] == 0) return false;
        LockBarrier(id, "StopScan");
        return page.bStatus[id] != 0;
      });
    }
  }
  const bool duplex = ap.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  const bool rear = duplex && (dwAPPage & 1) != 0;
  bTransferBoth = duplex && wants_both_sides(ap.ExtScanParam);
  DebugPrint(4, "StopScan.bDuplex = %d, bRear = %d, bTransferBoth = %d", duplex, rear, static_cast<int>(bTransferBoth));

  BufferPageSet* in = m_ThreadParam[THREADID_APREAD].pInBuf;
  if (bBatchScan && in != nullptr && !cancelled) {
    // The data-in side reads these positions while it reads ahead.
    CPlatform* os = GetPlatform();
    DWORD lock_error = 0;
    os->MyLockMutex(&ThreadMutex[THREADID_APREAD], &lock_error, TRUE);
    const DWORD unread = page.dwEffective[source] - page.dwTotalOut[source];
    if (!rear) {
      advance_read(in->pCurReadPage, unread, true);
      DebugPrint(4, "StopScan. MOVE POINTER = %d, after move pCurRead = 0x%08X", unread,
                 in->pCurReadPage != nullptr ? low32(in->pCurReadPage->pCurRead) : 0);
    }
    if (rear || bTransferBoth) {
      advance_read(in->pRearCurReadPage, unread, true);
      DebugPrint(4, "StopScan. rear MOVE POINTER = %d, after move pCurRead = 0x%08X", unread,
                 in->pRearCurReadPage != nullptr ? low32(in->pRearCurReadPage->pCurRead) : 0);
    }
    os->MyUnlockMutex(&ThreadMutex[THREADID_APREAD], &lock_error);
  }

  const DWORD error = page.dwError;
  BOOL result = FALSE;
  if (error == 0 || error == kErrEndOfPage) {
    result = TRUE;
  } else if (error == kErrMultifeed || error == kErrEndOfPageMultifeed) {
    result = page.bMultifeedReported ? TRUE : FALSE;
  }
  bAPPageEnd = FALSE;
  bParamChanged = FALSE;
  if (!bBatchScan && bScaled && !cancelled) {
    for (int side = 0; side < 2; ++side) scaleVar.dwSrcLineDone[side] = scaleVar.dwCurDesLine[side] = 0;
  }

  const LONG next = dwAPPage + (bTransferBoth ? 2 : 1);
  bool end_all = true;
  if (bADFScan && !bCancel && (result || error == kErrEndOfPage || error == kErrMultifeed)) {
    if (fw.ScanMethod == kScanMethodFeederDuplex && (next & 1) != 0) {
      end_all = false;
    } else {
      end_all = (fw.byTotalPages != 0 && next >= ap.byTotalPages) || (next >= dwIOPage && !bInDriverJobState);
    }
  }
  DebugPrint(4, "Stop_Scan.ret = %d, bEndAll=%d", result, end_all);
  if (end_all) {
    End_Scan_Job();
  } else if (duplex && (next & 1) != 0) {
    DebugPrint(3, "Stop_Scan ---- duplex rear, return");
    return result;
  } else if (bUseDisk) {
    CPlatform* os = GetPlatform();
    DWORD lock_error = 0;
    for (int side = 0; side < (duplex ? 2 : 1); ++side) {
      os->MyLockMutex(&m_Store.spoolMutex[side], &lock_error, TRUE);
      m_Store.spool[side].truncate(0);
      os->MyUnlockMutex(&m_Store.spoolMutex[side], &lock_error);
    }
  } else if (!bBatchScan) {
    RestartPageBuffers(duplex);
  }
  DebugPrint(3, "CScanner::Stop_Scan() = %d", result);
  return result;
}

void CScanner::RestartPageBuffers(bool duplex) {
  auto restart = [duplex](BufferPageSet* set) {
    if (set == nullptr) return;
    restart_ring(set->pPageList, set->pCurReadPage, set->pCurWritePage);
    if (duplex) restart_ring(set->pRearPageList, set->pRearCurReadPage, set->pRearCurWritePage);
  };
  restart(m_ThreadParam[THREADID_DATAIN].pOutBuf);
  for (WORD id = 1; id < kThreadIdCount; ++id) {
    if (m_ThreadParam[id].bUsed) restart(m_ThreadParam[id].pInBuf);
  }
}

BOOL CScanner::End_Scan_Job() {
  DebugPrint(1, "CScanner::End_Scan_Job, bInAPJobState = %d, bInDriverJobState = %d", static_cast<int>(bInAPJobState),
             static_cast<int>(bInDriverJobState.load()));
  m_TurnedPage = {};
  if (!bInAPJobState) return TRUE;
  if (m_pAPparam == nullptr || pFWparam == nullptr) {
    ClearResources(FALSE);
    return TRUE;
  }
  if (bInDriverJobState || ThreadState[THREADID_DATAIN] == THREADSTATE_WAIT) {
    const LONG index = dwAPPageIndex < 0 ? 0 : dwAPPageIndex.load();
    const bool busy = pImageHeader != nullptr && pImageHeader[index].bStatus[THREADID_DATAIN] != 0;
    const bool duplex_front = m_pAPparam->ScanMethod == kScanMethodFeederDuplex && (dwAPPage & 1) == 0 && !b3passDuplex;
    if (!(bBatchScan || busy || bStartScanFailed || duplex_front)) {
      DebugPrint(1, "CScanner::End_Scan_Job.call StartScan to cancel");
      Start_Scan();
    }
    // The threads are joined next; whatever still waits is woken there.
    CancelPage();
    NotifyProgress();
  }
  bInAPJobState = FALSE;
  DWORD error = 0;
  if (pImageHeader != nullptr) error = pImageHeader[dwAPPageIndex < 0 ? 0 : dwAPPageIndex.load()].dwError;
  const BOOL threePass = b3passDuplex;
  ClearResources(FALSE);
  // The job's threads have ended: the parameters they read are changed now.
  pFWparam->LineNum = wSavedLineNum;
  pFWparam->Length = wSavedLength;
  if (error != 0 && error != kErrEndOfPage && error != kErrMultifeed) {
    std::memset(m_pAPparam.get(), 0, sizeof(ScanParam));
  } else {
    // The parameters stay, and so does what they decided of the sheet's
    // passes: a Start_Scan that opens the next job with them scans the
    // sides as this job did (a three-pass rear is its own pass).
    b3passDuplex = threePass;
  }
  DebugPrint(3, "CScanner::End_Scan_Job out");
  return TRUE;
}

BOOL CScanner::DoDriverJob() {
  DebugPrint(5, "CScanner::DoDriverJob");
  bInDriverJobState = TRUE;
  DebugPrint(4, "DoDriverJob.bInDriverJobState = %d", static_cast<int>(bInDriverJobState.load()));
  const ScanParam& fw = *pFWparam;
  const bool first_page = dwIOPage == 0;
  BOOL result = TRUE;
  const char* failed = nullptr;
  auto step = [&](const char* name, BOOL ok) {
    if (!ok) {
      result = FALSE;
      failed = name;
    }
    return ok;
  };

  bool ok = true;
  if (first_page && b3passDuplex && fw.ScanMethod == kScanMethodFeederDuplex) {
    ok = step("ReleaseUnit", cmddriver::ReleaseHeldSheet(*m_pIoObject));
  }
  if (ok && bADFScan) {
    if (bit(m_Inquiry.AbilityEx5, 1)) {
      DebugPrint(6, "DoDriverJob.SwitchStrip");
      BYTE zero = 0;
      ok = step("SwitchStrip", m_pIoObject->SetSendCmd(kDataTypeStripColor, &zero, 1, 0, wStripColor, 0, 0, 1));
    }
    for (size_t k = 0; ok && bit(m_Inquiry.AbilityEx5, 2) && k < 2; ++k) {
      ScanLengthTuning& tuning = m_Tuning[k];
      DebugPrint(6, "DoDriverJob.TuneScanLength, dataType=%d, DTQ=%d, Lines=%d, HLines=%d", tuning.DataType, tuning.Dtq,
                 cmddriver::load_be(tuning.Value, 2), cmddriver::load_be(tuning.Value + 2, 2));
      ok = step("TuneScanLength",
                m_pIoObject->SetSendCmd(tuning.DataType, tuning.Value, sizeof(tuning.Value), 0, tuning.Dtq, 0, 0, 1));
    }
  }
  if (ok && !(dwIOPage != 0 && bit(m_Inquiry.AbilityEx1, 1))) {
    DebugPrint(6, "DoDriverJob.SetWin");
    if (first_page) DumpDeviceParameters();
    ok = step("SetWin", first_page ? cmddriver::SetFirstPageWindow(*m_pIoObject, fw) : m_pIoObject->SetWin(&fw, 0));
  }
  if (ok && bit(m_Inquiry.AbilityEx1, 4)) {
    DebugPrint(6, "DoDriverJob.DoCalibration");
    ok = step("DoCalibration", Do_Calibration(0, 0, 0));
  }
  if (ok && bYCC) {
    BYTE matrix[18];
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        const double c = m_ColorMatrix[row][column];
        m_ColorMatrixFixed[row][column] = static_cast<LONG>(c * 1024);
        cmddriver::store_be(matrix + 2 * (row * 3 + column), cmddriver::CoefToFixed16(c), 2);
      }
    }
    ok = step("Send 3x3 matrix",
              m_pIoObject->SetSendCmd(kDataTypeColorMatrix, matrix, sizeof(matrix), 0, kDefaultReadDtq, 0, 0, 1));
  }
  if (ok && m_bConvolutionEnabled) {
    result = m_pIoObject->SetSendCmd(kDataTypeConvolution, m_Convolution, sizeof(m_Convolution), 0, 0, 0, 0, 1);
  }
  if (ok && is_jpeg_mode(fw.ScanMode) && first_page) {
    result = fw.CompressionArg == kSendQuantTables
                 ? m_pIoObject->SetSendCmd(kDataTypeJpegTables, JPEGQuantTables, sizeof(JPEGQuantTables), 0,
                                           kDefaultReadDtq, 0, 0, 1)
                 : m_pIoObject->SetReadCmd(kDataTypeJpegTables, JPEGQuantTables, sizeof(JPEGQuantTables), 0,
                                           kDefaultReadDtq, 0, 0, 1);
  }
  if (ok && bit(m_Inquiry.AbilityEx1, 3) && (first_page || !bit(m_Inquiry.AbilityEx1, 2))) {
    DebugPrint(6, "DoDriverJob.SetGamma");
    // The device holds three channels; any filter beyond them gets all three.
    const WORD channel = fw.ColorFilter > 3 ? 0 : fw.ColorFilter;
    SyncGammaFormat();
    ok = step("SendGamma", m_pIoObject->SendGamma(m_Gamma.deviceGammaTable(), m_Gamma.format().wTableSize, channel));
  }
  if (ok && bit(m_Inquiry.AbilityEx8, 2) && (fw.ExtScanParam & kExtScanUltrasonic) != 0) {
    for (size_t sensor = 0; ok && sensor < m_Inquiry.UltrasonicSensorCount; ++sensor) {
      if ((sensor + 1) * kConcernAreaSize > m_ConcernAreas.size()) break;
      ok = step("Send Ultrasonic Area",
                m_pIoObject->SetSendCmd(kDataTypeConcernArea, m_ConcernAreas.data() + sensor * kConcernAreaSize,
                                        kConcernAreaSize, 0, 0, 0, 0, 1));
    }
  }
  if (ok && bBackground && first_page) {
    DebugPrint(4, "DoDriverJob.ReadBG");
    ok = step("ReadBackground", GetBackgroundImage());
  }
  if (failed != nullptr) {
    const LONG index = dwAPPageIndex < 0 ? 0 : dwAPPageIndex.load();
    if (pImageHeader != nullptr) pImageHeader[index].dwError = gErrorCode.load();
    DebugPrint(5, "DoDriverJob.%s pImageHeader[%d].dwError = %d", failed, index, gErrorCode.load());
    NotifyProgress();
  }
  DWORD error = 0;
  GetPlatform()->MySignalCond(&m_hObjectCond, &error);
  DebugPrint(5, "CScanner::DoDriverJob, ret = %d", result);
  return result;
}

void CScanner::DumpDeviceParameters() const {
  DebugPrint(6, "===========FW.ScanParameter===========");
  for (const auto& field : cmddriver::kScanParamFields) {
    DebugPrint(6, "FW.ScanParam.%-15s=%d", field.name, field.read(*pFWparam));
  }
}
