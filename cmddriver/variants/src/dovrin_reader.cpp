// CDovrin's page reader: one SCAN a page, then image READs of whole line
// pairs until the page's bytes are in or the device ends the page. A duplex
// sheet comes as one stream, front line and rear line alternately, and is
// split line by line onto the two ring entries of the sheet.
#include <algorithm>
#include <cstdio>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/transfer_cancel.h"
#include "cmddriver/variants/dovrin.h"

namespace {

constexpr const char* kReaderIndent = "            ";

}  // namespace

DWORD CDovrin::ReadFromScanner() {
  static constexpr ReaderName kWho{kReaderIndent, "CDovrin::ReadFromScanner"};
  static constexpr ReaderName kPageWho{kReaderIndent, "ReadFromScanner"};
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  const ScanParam& fw = *pFWparam;
  DebugPrint(3, "%s CDovrin::ReadFromScanner in, page = %d", kReaderIndent, dwIOPage.load());
  const DWORD bpl = BytesPerLine(fw);
  const DWORD lines = LineCount(fw);
  const bool duplex = fw.ScanMethod == kScanMethodFeederDuplex;
  char dump[64];
  if (fw.byTotalPages != 0) {
    std::snprintf(dump, sizeof dump, "RawImage%ld_%dx%lu_%ld.raw", static_cast<long>(gScanJobCount), fw.PixelNum,
                  static_cast<unsigned long>(lines), static_cast<long>(dwIOPage.load()));
  } else {
    std::snprintf(dump, sizeof dump, "RawImage_%ux%lu_%ld.raw", fw.PixelNum, static_cast<unsigned long>(lines),
                  static_cast<long>(dwIOPage.load()));
  }
  DebugCreateFile(8, dump);

  const LONG frontIndex = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
  const LONG rearIndex = duplex ? (frontIndex + 1) % kPageHeaderCount : frontIndex;
  ImageHeader& front = pImageHeader[frontIndex];
  ImageHeader& rear = pImageHeader[rearIndex];
  ULONGLONG remaining = ULONGLONG{bpl} * lines;
  if (duplex) {
    DebugPrint(4, "%s CDovrin::ReadFromScanner.Duplex, bBlockInterlace = %d, bLineInterlace=%d", kReaderIndent, 0, 1);
    remaining *= 2;
  }
  DebugPrint(4, "%s CDovrin::ReadFromScanner.Lock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  RestartPageSpool();
  front.bStatus[THREADID_DATAIN] = 1;
  rear.bStatus[THREADID_DATAIN] = 1;
  const bool continueOnMultifeed = (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
  DebugPrint(4, "%s CDovrin::ReadFromScanner.bMultiFeedContinueReadImage = %d", kReaderIndent, continueOnMultifeed);

  const DWORD block = GetReadBlockSize(bpl);
  BYTE* buffer = TransferBuffer(block);
  const char* raised = nullptr;  // a step's error for the page's error handling
  if (buffer == nullptr) {
    raised = "Allocate pBuffer fail";
  } else if (!DoDriverJob()) {
    raised = "DoDriverJob";
  } else {
    const bool reserved = m_pIoObject->ReserveCommand(0) != FALSE;
    if (!reserved || !m_pIoObject->ScanCmd(bScanCmdFlag ? 1 : 0)) {
      raised = reserved ? "Scan Command" : "ReserveCommand";
      const DWORD code = gErrorCode;
      m_pIoObject->ReleaseCmd(1);
      gErrorCode = code;
    }
  }
  DebugPrint(4, "%s CDovrin::ReadFromScanner.UnLock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();

  bool read = false;  // the page was read
  BOOL release = FALSE;
  BYTE paper = 0;
  if (raised == nullptr) {
    // A cancel ends a READ whose device stopped answering.
    cmddriver::TransferCancel& cancel = m_pIoObject->transfer_cancel();
    cancel.arm();
    // The family's transport tells what each READ's data phase brought.
    const auto* framed = dynamic_cast<const CUSB_Dovrin*>(m_pIoObject);
    DWORD ret = 1;
    while (remaining != 0 && ret != 0 && !bCancel) {
      const auto transfer = static_cast<DWORD>(std::min<ULONGLONG>(remaining, block));
      DebugPrint(4, "%s CDovrin::ReadFromScanner.Lock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
      os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
      BYTE* target = duplex ? nullptr : StoreTarget(transfer, 0);
      BYTE* data = target != nullptr ? target : buffer;
      BlockRead got = ReadImageBlock(data, transfer, bpl, front, rear, continueOnMultifeed, kWho);
      if (got.code != 0 && framed != nullptr) {
        // A failed READ's block holds only what its data phase brought: an
        // end of page or a multifeed keeps those bytes and no others (none
        // for a page end without data), whatever an earlier READ counted.
        got.stored = CUSB_Dovrin::FailedReadKeeps(got.code, framed->ImageDataDelivered());
        if (got.pageEnd) got.eopCount = got.stored;
      }
      ret = got.ret;
      // The block that carries a multifeed is the first one after it: the
      // sheet's marks go on before the block is counted.
      if (is_multifeed(got.code)) front.bMultifeed = rear.bMultifeed = 1;
      DumpBlock(dump, data, got.stored, bpl, got);
      if (duplex) {
        StoreInterlaced(front, rear, data, got.stored, bpl, 0, &ret);
      } else {
        StoreCounted(front, data, got.stored, 0, &ret);
      }
      DebugPrint(4,
                 "%s CDovrin::ReadFromScanner.pImageHeader [%d].dwEffective[THREADID_DATAIN] = %d, dwB4Multifeed[0]=%d",
                 kReaderIndent, frontIndex, static_cast<DWORD>(front.dwEffective[THREADID_DATAIN]),
                 static_cast<DWORD>(front.dwB4Multifeed[THREADID_DATAIN]));
      remaining = got.pageEnd ? 0 : remaining - transfer;
      DebugPrint(4, "%s CDovrin::ReadFromScanner.UnLock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
      os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
      NotifyProgress();
    }
    cancel.disarm();
    read = ret != 0;
    DebugPrint(4, "%s CDovrin::ReadFromScanner.Lock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
    release = bADFScan && (bCancel || is_device_abort(front.dwError));
    DebugPrint(3, "%s CDovrin::ReadFromScanner.ReleaseUnit(%d)", kReaderIndent, release);
    if (!m_pIoObject->ReleaseCmd(release ? 1 : 0)) {
      DebugPrint(1, "%s CDovrin::ReadFromScanner.Release error = %d", kReaderIndent, gErrorCode.load());
      front.dwError = rear.dwError = gErrorCode.load();
      read = is_multifeed(gErrorCode) && continueOnMultifeed;
    }
    if (bADFScan) {
      DebugPrint(3, "%s CDovrin::ReadFromScanner.MediaCheck", kReaderIndent);
      if (!CheckMedia(&paper, bScanCmdFlag ? 3 : 1)) raised = "Media Check";
    }
  } else {
    DebugPrint(4, "%s CDovrin::ReadFromScanner.Lock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  }
  if (raised != nullptr) {
    DebugPrint(1, "%s CScanner::CDovrin::ReadFromScanner.%s error = %d", kReaderIndent, raised, gErrorCode.load());
    front.dwError = rear.dwError = gErrorCode.load();
    read = is_multifeed(gErrorCode) && continueOnMultifeed;
  }
  DebugPrint(4, "%s CDovrin::ReadFromScanner. pImageHeader[%d].dwError=%d", kReaderIndent, frontIndex,
             front.dwError.load());
  if (duplex) {
    DebugPrint(4, "%s CDovrin::ReadFromScanner. pImageHeader[%d].dwError=%d", kReaderIndent, rearIndex,
               rear.dwError.load());
  }
  AdvanceIOPage(duplex ? 2 : 1, kWho);
  // The reading goes on only with paper for the next page, the unit kept
  // and this page read (or cancelled), and then by the job's page rules.
  bool exit = paper == 0 || release || !(read || bCancel);
  if (!exit) exit = PageRulesEndReading(kPageWho);
  DebugPrint(3, "%s CDovrin::ReadFromScanner.bExitIO = %d", kReaderIndent, exit);
  SetReaderState(exit, kPageWho);
  front.bStatus[THREADID_DATAIN] = 0;
  rear.bStatus[THREADID_DATAIN] = 0;
  DebugPrint(4, "%s CDovrin::ReadFromScanner.UnLock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
  DebugPrint(3, "%s CDovrin::ReadFromScanner out, ThreadState [THREADID_DATAIN] = %d, bInDriverJobState = %d",
             kReaderIndent, ThreadState[THREADID_DATAIN].load(), bInDriverJobState.load());
  return 1;
}
