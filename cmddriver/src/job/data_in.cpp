// The scan job's data-in procedure with its device read loop (one page per
// SCAN), and the READ block size.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/device_record.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"
#include "platform/file.h"

namespace {

using cmddriver::bit;

}  // namespace

DWORD CScanner::GetReadBlockSize(DWORD bytesPerLine) {
  const bool small = is_one_bit_mode(pFWparam->ScanMode) || pSelectedDevice.Info.LinkType == LINK_SCSI;
  return cmddriver::ReadBlockSize(bytesPerLine, small, m_Quirks.b15MDriverBuffer != 0);
}

bool CScanner::OpenDataIn(const char* who, bool batch, bool* started) {
  *started = false;
  if (m_pAccCtrl != nullptr && !m_pAccCtrl->AccessCtrl(who, CTRL_JOB, FALSE)) {
    // Another owner holds the device: record the refusal on the page and end
    // without a command and without leaving a bracket never entered.
    ImageHeader& first = pImageHeader[0];
    first.dwError = kErrBusy;
    first.bStatus[THREADID_DATAIN] = 0;
    bInDriverJobState = FALSE;
    SetThreadState(THREADID_DATAIN, THREADSTATE_EXIT);
    CPlatform* os = GetPlatform();
    DWORD error = 0;
    if (m_hObjectCond != nullptr) os->MySignalCond(&m_hObjectCond, &error);
    DebugPrint(3, "%s CScanner::%s out, job lock refused", kIndent, who);
    return false;
  }
  // A batch job leaves the device side's job state to its pages.
  if (!batch) {
    bInDriverJobState = TRUE;
    DebugPrint(4, "DoDriverJob.bInDriverJobState = %d", 1);
  }
  m_ReaderExitCancelled = -1;
  m_RearPassHeld = false;
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  // Reading ahead, the readers see the device started whole.
  if (batch) os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &error, TRUE);
  if (!bCancel && bit(m_Inquiry.AbilityEx7, 2)) m_pIoObject->ReserveCommand(2);
  // A continuous job: one SCAN for all of its pages.
  *started = bContinuousScan && StartContinuousScan();
  if (batch) os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &error);
  return true;
}

void CScanner::CloseDataIn(const char* who, bool started, bool freeCarry) {
  if (started) {
    // The stream's end: a cancel also ends the feed.
    const LONG index = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
    const BYTE cancelled = m_ReaderExitCancelled >= 0 ? m_ReaderExitCancelled : (bCancel ? 1 : 0);
    DebugPrint(3, "%s %s.ReleaseUnit(%d)", kIndent, who, cancelled);
    if (!m_pIoObject->ReleaseCmd(cancelled)) pImageHeader[index].dwError = gErrorCode.load();
  }
  if (bit(m_Inquiry.AbilityEx7, 2)) m_pIoObject->ReleaseCmd(2);
  const LONG index = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
  if (freeCarry) pImageHeader[index].TakeCarry();
  bInDriverJobState = FALSE;
  if (m_pAccCtrl != nullptr) m_pAccCtrl->AccessCtrl(who, 0, TRUE);
  // A Get_Background_Raster waiting for a pre-scan sequence that never ran
  // (the transfer buffer failed, the job ended) goes on with what is kept.
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MySignalCond(&m_hObjectCond, &error);
  NotifyProgress();
}

bool CScanner::RunDataIn(const char* who, bool batch, const std::function<void()>& pages) {
  bool started = false;
  if (!OpenDataIn(who, batch, &started)) return false;
  // The end of the device side also comes when a reader throws (the
  // thread's stage then ends its page with the error and the thread guard
  // reports it). A batch job's page headers keep what was carried over to
  // a page not read yet.
  try {
    pages();
  } catch (...) {
    CloseDataIn(who, started, !batch);
    throw;
  }
  CloseDataIn(who, started, !batch);
  return true;
}

DWORD CScanner::ReadOnePage() { return bContinuousScan ? ReadContFromScanner() : ReadFromScanner(); }

DWORD CScanner::MultiThreadProc() {
  DebugPrint(3, "%s CScanner::MultiThreadProc in", kIndent);
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  const bool opened = RunDataIn("MultiThreadProc", false, [&] {
    for (;;) {
      if (ThreadState[THREADID_DATAIN] == THREADSTATE_WAIT) {
        DebugPrint(4, "%s MultiThreadProc.WaitCond ThreadStateCondVar [THREADID_DATAIN]", kIndent);
        os->MyWaitCond(&ThreadStateCondVar[THREADID_DATAIN], nullptr, &error, INFINITE);
        continue;
      }
      if (ThreadState[THREADID_DATAIN] == THREADSTATE_EXIT) {
        DebugPrint(1, "%s MultiThreadProc.ThreadState [THREADID_DATAIN] = THREADSTATE_EXIT", kIndent);
        break;
      }
      DebugPrint(3, "%s MultiThreadProc.wThreadState [THREADID_DATAIN] = THREADSTATE_AVAIL", kIndent);
      if (ReadOnePage() == 0) {
        EndUnreadPage();
        break;
      }
    }
    if (m_RearPassHeld) {
      DebugPrint(3, "%s MultiThreadProc.the reading ended before a rear pass: ReleaseUnit(1)", kIndent);
      m_pIoObject->ReleaseCmd(1);
      m_RearPassHeld = false;
    }
  });
  if (opened) DebugPrint(3, "%s CScanner::MultiThreadProc out, bInDriverJobState = FALSE", kIndent);
  return 1;
}

bool CScanner::StartContinuousScan() {
  ImageHeader& first = pImageHeader[std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1)];
  first.bStatus[THREADID_DATAIN] = 1;
  const char* failed = nullptr;
  bool started = false;
  if (!DoDriverJob()) {
    failed = "DoDriverJob";
  } else {
    started = true;
    if (!m_pIoObject->ReserveCommand(0)) {
      failed = "ReserveCommand";
    } else if (!m_pIoObject->ScanCmd(bScanCmdFlag ? 1 : 0)) {
      failed = "Scan Command";
    }
  }
  if (failed != nullptr) {
    // The stream never started: the first page ends with the error, and the
    // reader reads nothing.
    DebugPrint(1, "%s CScanner::MultiThreadProc.%s error = %d", kIndent, failed, gErrorCode.load());
    first.dwError = gErrorCode.load();
    first.bStatus[THREADID_DATAIN] = 0;
    bInDriverJobState = FALSE;
    SetThreadState(THREADID_DATAIN, THREADSTATE_EXIT);
    NotifyProgress();
  }
  return started;
}

void CScanner::EndUnreadPage() {
  // A reader that does not serve the job: its page ends with the error and
  // the job's reading with it, so that no consumer waits for the page.
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  const LONG index = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
  const bool onePassDuplex = pFWparam->ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  const DWORD code = gErrorCode != 0 ? gErrorCode.load() : kErrNotSupported;
  DebugPrint(1, "%s MultiThreadProc.read procedure ended the reading, error = %d", kIndent, code);
  for (LONG k = 0; k < (onePassDuplex ? 2 : 1); ++k) {
    ImageHeader& page = pImageHeader[(index + k) % kPageHeaderCount];
    page.dwError = code;
    page.bStatus[THREADID_DATAIN] = 0;
  }
  SetThreadState(THREADID_DATAIN, THREADSTATE_EXIT);
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
}

DWORD CScanner::ReadFromScanner() {
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  const ScanParam& fw = *pFWparam;
  const LONG frontIndex = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
  const bool onePassDuplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  const LONG rearIndex = onePassDuplex ? (frontIndex + 1) % kPageHeaderCount : frontIndex;
  ImageHeader& front = pImageHeader[frontIndex];
  ImageHeader& rear = pImageHeader[rearIndex];
  // The device sends both sides of a duplex sheet in one stream, in chunks
  // of lines that alternate front and rear (Set_Scan_Parameter refuses the
  // duplex jobs of the units that send them otherwise).
  const bool interleaved = onePassDuplex && ReadsOnePassDuplex(fw, false);
  const DWORD bpl = BytesPerLine(fw);
  const ULONGLONG total = static_cast<ULONGLONG>(bpl) * LineCount(fw) * (interleaved ? 2 : 1);
  const DWORD chunk = bpl * std::max<DWORD>(m_Inquiry.InterlaceLineNumber, 1);
  auto setBoth = [&](DWORD code) {
    front.dwError = code;
    rear.dwError = code;
  };

  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  front.bStatus[THREADID_DATAIN] = 1;
  rear.bStatus[THREADID_DATAIN] = 1;
  // A spool file holds one page: this page's bytes start at its beginning.
  m_Store.RestartSpool(0);
  m_Store.RestartSpool(1);
  const bool continueOnMultifeed = (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
  DebugPrint(4, "%s ReadFromScanner.bMultiFeedContinueReadImage = %d", kIndent, continueOnMultifeed);
  // The raw dumps of the page's sides (debug level 8); a job that counts its
  // pages numbers them with the job as well.
  char dump[64];
  const auto dumpName = [&](char(&name)[64], LONG page) {
    if (fw.byTotalPages != 0) {
      std::snprintf(name, sizeof name, "RawImage%ld_%ux%lu_%ld.raw", static_cast<long>(gScanJobCount), fw.PixelNum,
                    static_cast<unsigned long>(LineCount(fw)), static_cast<long>(page));
    } else {
      std::snprintf(name, sizeof name, "RawImage_%ux%lu_%ld.raw", fw.PixelNum,
                    static_cast<unsigned long>(LineCount(fw)), static_cast<long>(page));
    }
    DebugCreateFile(8, name);
  };
  dumpName(dump, dwIOPage);

  DWORD ret = 1;
  BOOL bNeedCancel = FALSE;
  BYTE haspaper = 0;
  const char* failure = nullptr;
  DWORD block = GetReadBlockSize(bpl);
  // Each READ of a duplex sheet holds whole pairs of chunks.
  if (interleaved) block = std::max<DWORD>(block / (2 * chunk), 1) * 2 * chunk;
  if (m_TransferBuffer.size() < block) {
    try {
      m_TransferBuffer.resize(block);
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      failure = "Allocate pBuffer fail";
    }
  }
  if (failure == nullptr && !DoDriverJob()) failure = "DoDriverJob";
  if (failure == nullptr) {
    const bool reserved = m_pIoObject->ReserveCommand(0) != FALSE;
    const bool scanning = reserved && m_pIoObject->ScanCmd(bScanCmdFlag ? 1 : 0) != FALSE;
    if (!scanning) {
      setBoth(gErrorCode);
      if (!(gErrorCode == kErrMultifeed && continueOnMultifeed)) {
        DebugPrint(3, "%s ReadFromScanner.ReleaseCmd(0) by error", kIndent);
        const DWORD code = gErrorCode;
        m_pIoObject->ReleaseCmd(0);
        gErrorCode = code;
        failure = reserved ? "Scan Command" : "ReserveCommand";
      }
    }
  }
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();

  if (failure == nullptr) {
    BYTE* buffer = m_TransferBuffer.data();
    ULONGLONG remaining = total;
    cmddriver::TransferCancel& cancel = m_pIoObject->transfer_cancel();
    cancel.arm();
    while (remaining != 0 && ret != 0 && !bCancel) {
      const DWORD transfer = static_cast<DWORD>(std::min<ULONGLONG>(remaining, block));
      DebugPrint(4, "%s ReadFromScanner.dwTransfer = %d", kIndent, transfer);
      os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
      BYTE* target = interleaved ? nullptr : StoreTarget(transfer, 0);
      BYTE* data = target != nullptr ? target : buffer;
      const bool afterMultifeed = std::exchange(m_ReadAfterMultifeed, false);
      ret = m_pIoObject->SetReadCmd(kDataTypeImage, data, transfer, 0, kDefaultReadDtq, 0, 0, bpl);
      DWORD stored = transfer;
      BlockRead dumped;  // what the dump marks of the block
      if (!ret && bCancel) {
        // The cancel ended the READ: the page ends as cancelled, not failed.
        DebugPrint(4, "%s ReadFromScanner.READ cancelled", kIndent);
        stored = 0;
      } else if (!ret) {
        const DWORD code = gErrorCode;
        DebugPrint(4, "%s ReadFromScanner.Error = %d", kIndent, code);
        RecordReadError(front, rear, code, continueOnMultifeed && !afterMultifeed);
        if (is_end_of_page(code)) {
          const DWORD eop = gEOPTransfer;
          DebugPrint(3, "%s ReadFromScanner.EOP = %d", kIndent, eop);
          stored = cmddriver::EndOfPageBytes(eop, transfer, bpl);
          ret = 1;
          remaining = transfer;
          dumped.pageEnd = true;
          dumped.eopCount = eop;
          CIoObject::GetEOPInfo(m_pIoObject, &front.dwEOPInfo[0], &front.dwEOPInfo[1], &front.dwEOPInfo[2]);
        }
        if (is_multifeed(code)) {
          front.bMultifeed = 1;
          if (interleaved) rear.bMultifeed = 1;
          if (continueOnMultifeed) ret = 1;
        }
        if (code != kErrEndOfPage && code != kErrMultifeed && code != kErrEndOfPageMultifeed) stored = 0;
      }
      if (interleaved) {
        StoreInterlaced(front, rear, data, stored, chunk, 0, &ret);
      } else {
        if (!StoreImageData(data, stored, 0)) StoreFailed(front, &ret);
        front.dwEffective[THREADID_DATAIN] += stored;
        if (!front.bMultifeed) front.dwB4Multifeed[THREADID_DATAIN] += stored;
      }
      DumpBlock(dump, data, stored, bpl, dumped);
      DebugPrint(4, "%s ReadFromScanner.pImageHeader [%d].dwEffective[THREADID_DATAIN] = %d, dwB4Multifeed[0]=%d",
                 kIndent, frontIndex, front.dwEffective[THREADID_DATAIN].load(),
                 front.dwB4Multifeed[THREADID_DATAIN].load());
      remaining -= transfer;
      os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
      NotifyProgress();
    }
    cancel.disarm();
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
    // The Pyxar units end their job on a cancel whatever the source; the
    // others cancel a feeder page that was cancelled or that the device
    // aborted, and the front pass of a three-pass sheet that failed: the
    // job's reading ends with it, and the unit must not keep the sheet for
    // a rear pass that no page reads (the next job would get it).
    const bool threePassFront = b3passDuplex && fw.ScanMethod == kScanMethodFeederDuplex && (dwIOPage & 1) == 0;
    const bool frontPassFailed = threePassFront && ret == 0;
    if (pSelectedDevice.ASICtype == kFamilyPyxar) {
      bNeedCancel = bCancel ? TRUE : FALSE;
    } else {
      bNeedCancel = bADFScan && (bCancel || is_device_abort(front.dwError) || frontPassFailed);
    }
    DebugPrint(3, "%s ReadFromScanner.ReleaseUnit(%d)", kIndent, bNeedCancel);
    // A front pass released without cancelling the feed leaves its sheet on
    // the unit for the rear pass; a rear pass takes it.
    m_RearPassHeld = threePassFront && !bNeedCancel;
    if (!m_pIoObject->ReleaseCmd(bNeedCancel ? 1 : 0)) {
      DebugPrint(3, "%s ReadFromScanner.Release error = %d", kIndent, gErrorCode.load());
      setBoth(gErrorCode);
      ret = is_multifeed(gErrorCode) && continueOnMultifeed;
    }
    if (bADFScan) {
      DebugPrint(3, "%s ReadFromScanner.MediaCheck", kIndent);
      BYTE media[2] = {};
      const BYTE length = m_Quirks.bMediaCheckRead2Bytes ? 2 : 1;
      for (int i = 0; i < (bScanCmdFlag ? 3 : 1) && failure == nullptr; ++i) {
        if (!m_pIoObject->MediaCheck(media, 0, length)) failure = "Media Check";
      }
      haspaper = media[0];
    }
  } else {
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  }
  if (failure != nullptr) {
    DebugPrint(1, "%s CScanner::ReadFromScanner.%s error = %d", kIndent, failure, gErrorCode.load());
    setBoth(gErrorCode);
    ret = is_multifeed(gErrorCode) && continueOnMultifeed;
  }

  DebugPrint(3, "%s ReadFromScanner. pImageHeader[%d].dwError=%d", kIndent, frontIndex, front.dwError.load());
  const LONG step = onePassDuplex ? 2 : 1;
  dwIOPage += step;
  LONG nextIndex = dwIOPageIndex + step;
  if (nextIndex > static_cast<LONG>(kPageHeaderCount - 1)) nextIndex = 0;
  dwIOPageIndex = nextIndex;
  DebugPrint(3, "%s ReadFromScanner. dwIOPage=%d, dwIOPageIndex=%d", kIndent, dwIOPage.load(), nextIndex);

  bool bExitIO = ret == 0 || haspaper == 0 || bNeedCancel;
  DebugPrint(3, "%s ret=%d, haspaper =%d, bNeedCancel=%d, bExitIO1 = %d", kIndent, ret, haspaper, bNeedCancel, bExitIO);
  if (!bExitIO) {
    if (fw.byTotalPages != 0) {
      bExitIO = dwIOPage >= fw.byTotalPages;
    } else {
      bExitIO = bScanCmdFlag && !(b3passDuplex && (dwIOPage & 1) != 0);
    }
    DebugPrint(3, "%s pFWparam->byTotalpages=%d, IOPage=%d", kIndent, fw.byTotalPages, dwIOPage.load());
  }
  DebugPrint(3, "%s ReadFromScanner.bExitIO = %d", kIndent, bExitIO);
  if (bExitIO) {
    bInDriverJobState = FALSE;
    SetThreadState(THREADID_DATAIN, THREADSTATE_EXIT);
  } else if (!bBatchScan) {
    // The job's end may already have moved the thread to EXIT (and woken
    // it): only a running thread waits for the next page.
    DataInWaitsForNextStart();
  }
  front.bStatus[THREADID_DATAIN] = 0;
  rear.bStatus[THREADID_DATAIN] = 0;
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
  DebugPrint(3, "%s ReadFromScanner out, ThreadState [THREADID_DATAIN] = %d, bInDriverJobState = %d", kIndent,
             ThreadState[THREADID_DATAIN].load(), bInDriverJobState.load());
  return 1;
}

void CScanner::StoreFailed(ImageHeader& page, DWORD* ret) {
  // The page's bytes are lost: end the page with the error instead of
  // handing out a page with a gap.
  DebugPrint(1, "%s ReadFromScanner.StoreImageData error", kIndent);
  if (page.dwError == 0 || page.dwError == kErrEndOfPage) page.dwError = kErrResource;
  *ret = 0;
}
