// The family-5 page readers: a page a SCAN (ReadFromScanner) and the pages
// of one continuous stream (ReadContFromScanner). A duplex sheet's sides come
// interlaced in chunks of InterlaceLineNumber lines (front chunk first), or,
// without that ability or in the compressed modes, one after the other.
#include <algorithm>
#include <cstdio>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/variants/d2.h"

namespace {

constexpr const char* kReaderIndent = "            ";
// The continuous reader's byte budget. Its reads end earlier, on a page end, a failed read or a
// cancel.
constexpr DWORD kStreamBudget = 0xFFFFFFFF;

}  // namespace

// Reads up to budget bytes in blocks of at most run.block. Each block is read and stored under
// ThreadMutex[THREADID_DATAIN], and the mutex is released between blocks so other threads can take
// stored data. Returns the last read's result as the store calls leave it. *failed is set only
// when run.failOtherReads is true.
DWORD CD2::ReadBlocks(const PageRun& run, BYTE side, ULONGLONG budget, const char* dump, const ReaderName& who,
                      const char** failed) {
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  // A READ's error goes to the entries its bytes go to: both sides of an
  // interlaced block, else the side read (a sequential sheet's front keeps
  // its errors as its rear does, so that a read of both sides hands out the
  // front up to its error before the error ends the sheet).
  ImageHeader& page = side == 0 ? *run.front : *run.rear;
  ImageHeader& other = run.interlaced ? *run.rear : page;
  DWORD ret = 1;
  // ret starts at 1 so the first block is read. A zero from a read or a store ends the loop.
  for (ULONGLONG remaining = budget; remaining != 0 && ret != 0 && !bCancel;) {
    // The last block may be shorter. A budget of 10000 with a block of 4096 reads 4096, 4096, then
    // 1808.
    const auto transfer = static_cast<DWORD>(std::min<ULONGLONG>(remaining, run.block));
    DebugPrint(4, "%s %s%sdwTransfer = %d", who.indent, who.name, who.sep, transfer);
    DebugPrint(6, "%s %s.LockMutex ThreadMutex[THREADID_DATAIN]", who.indent, who.name);
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
    // Interlaced data goes to run.buffer to be split by side. Otherwise the page store may give a
    // direct target, and run.buffer is used when it gives none.
    BYTE* target = run.interlaced ? nullptr : StoreTarget(transfer, side);
    BYTE* data = target != nullptr ? target : run.buffer;
    const BlockRead read = ReadImageBlock(data, transfer, run.bpl, page, other, run.continueOnMultifeed, who);
    ret = read.ret;
    if (ret == 0 && run.failOtherReads && read.code != kErrMultifeed) *failed = "Read Image";
    if (run.interlaced) {
      StoreInterlaced(*run.front, *run.rear, data, read.stored,
                      run.bpl * std::max<DWORD>(m_Inquiry.InterlaceLineNumber, 1), run.saveLimit, &ret);
    } else {
      DWORD n = read.stored;
      // saveLimit caps the bytes kept per side, and 0 means no cap. With a limit of 10000, 9000
      // kept and 4096 read, 1000 are stored; once the limit is reached, nothing more is stored.
      if (run.saveLimit != 0) {
        const ULONGLONG kept = page.dwEffective[THREADID_DATAIN];
        n = static_cast<DWORD>(std::min<ULONGLONG>(n, run.saveLimit - std::min(run.saveLimit, kept)));
      }
      StoreCounted(page, data, n, side, &ret);
    }
    DumpBlock(dump, data, transfer, run.bpl, read);
    // A page end stops the loop even when budget remains.
    remaining = read.pageEnd ? 0 : remaining - transfer;
    DebugPrint(6, "%s %s.UnLockMutex ThreadMutex[THREADID_DATAIN]", who.indent, who.name);
    os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
    NotifyProgress();
  }
  // JPEG pages take their end-of-page information into the side's header once the blocks are read.
  if (run.extended) {
    CIoObject::GetEOPInfo(m_pIoObject, &page.dwEOPInfo[0], &page.dwEOPInfo[1], &page.dwEOPInfo[2]);
  }
  return ret;
}

CD2::PageRun CD2::StartRun(const ReaderName& who) {
  const ScanParam& fw = *pFWparam;
  DebugPrint(3, "%s %s in, page = %d", who.indent, who.name, dwIOPage.load());
  PageRun run;
  // A three-pass duplex is read here as single-sided.
  run.duplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  // The rear header is the next slot, wrapping to 0 after the last. Without duplex, front and rear
  // are the same header.
  run.frontIndex = std::clamp<LONG>(dwIOPageIndex, 0, kPageHeaderCount - 1);
  run.front = &pImageHeader[run.frontIndex];
  run.rear = &pImageHeader[run.duplex ? (run.frontIndex + 1) % kPageHeaderCount : run.frontIndex];
  run.extended = is_jpeg_mode(fw.ScanMode);
  // Interlacing needs duplex, the unit's AbilityEx5 and a non-JPEG mode.
  run.interlaced = run.duplex && m_Inquiry.AbilityEx5 != 0 && !run.extended;
  run.continueOnMultifeed = (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
  DebugPrint(4, "%s %s.bMultiFeedContinueReadImage = %d", who.indent, who.name, run.continueOnMultifeed);
  run.bpl = BytesPerLine(fw);
  return run;
}

DWORD CD2::ReadFromScanner() {
  static constexpr ReaderName kWho{kReaderIndent, "CD2::ReadFromScanner"};
  static constexpr ReaderName kRearWho{kReaderIndent, "CD2::ReadFromScanner.nonInterlace", " "};
  static constexpr ReaderName kPageWho{kReaderIndent, "ReadFromScanner"};
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  const ScanParam& fw = *pFWparam;
  PageRun run = StartRun(kWho);
  const bool duplex = run.duplex;
  const LONG frontIndex = run.frontIndex;
  const bool sequential = duplex && !run.interlaced;
  ImageHeader& front = *run.front;
  ImageHeader& rear = *run.rear;
  const ULONGLONG pageBytes = ULONGLONG{LineCount(fw)} * run.bpl;
  // A wSavedLineNum of 0 gives 0, which ReadBlocks treats as no cap.
  run.saveLimit = ULONGLONG{wSavedLineNum} * run.bpl;
  // Outside JPEG, a block is two interlace chunks, front and rear. With bpl 5100 and
  // InterlaceLineNumber 0 (taken as 1), that is 10200 bytes.
  run.block =
      run.extended ? GetReadBlockSize(run.bpl) : run.bpl * std::max<DWORD>(m_Inquiry.InterlaceLineNumber, 1) * 2;
  DebugPrint(4, "%s CD2::ReadFromScanner.dwOneBlock = %d", kReaderIndent, run.block);
  DebugPrint(4, "%s CD2::ReadFromScanner.Lock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  RestartPageSpool();
  char dump[2][64];
  // A sequential duplex sheet gets two dump files, for pages dwIOPage and dwIOPage+1.
  for (int side = 0; side < (sequential ? 2 : 1); ++side) {
    const long page = dwIOPage + side;
    // An interlaced dump holds both sides' lines.
    const long lines = static_cast<long>(LineCount(fw)) * (run.interlaced ? 2 : 1);
    if (fw.byTotalPages != 0) {
      std::snprintf(dump[side], sizeof(dump[side]), "RawImage%ld_%dx%ld_%ld.raw", static_cast<long>(gScanJobCount),
                    fw.PixelNum, lines, page);
    } else {
      std::snprintf(dump[side], sizeof(dump[side]), "RawImage_%dx%ld_%ld.raw", fw.PixelNum, lines, page);
    }
    DebugCreateFile(8, dump[side]);
  }
  front.bStatus[THREADID_DATAIN] = 1;
  rear.bStatus[THREADID_DATAIN] = 1;
  run.buffer = TransferBuffer(run.block);
  bool failed = run.buffer == nullptr;  // the page failed
  const char* raised = nullptr;         // a step's error for the page's error handler
  if (failed) {
    // Without a transfer buffer, no SCAN is sent and both headers carry kErrNoMemory.
    front.dwError = rear.dwError = kErrNoMemory;
  } else if (!DoDriverJob()) {
    raised = "DoDriverJob";
  } else {
    const bool reserved = m_pIoObject->ReserveCommand(0) != FALSE;
    if (!reserved || !m_pIoObject->ScanCmd(bScanCmdFlag ? 1 : 0)) {
      front.dwError = rear.dwError = gErrorCode.load();
      // Unless this is a multifeed the job continues through, the reservation is released.
      // gErrorCode is saved across ReleaseCmd so the handler below reports the SCAN's error.
      if (!(gErrorCode == kErrMultifeed && run.continueOnMultifeed)) {
        DebugPrint(4, "%s ReadFromScanner.ReleaseCmd(0) by error", kReaderIndent);
        const DWORD code = gErrorCode;
        m_pIoObject->ReleaseCmd(0);
        gErrorCode = code;
        raised = reserved ? "Scan Command" : "ReserveCommand";
      }
    }
  }
  DebugPrint(4, "%s CD2::ReadFromScanner.UnLock ThreadMutex [THREADID_DATAIN]", kReaderIndent);
  // The mutex is released before reading because ReadBlocks locks it for each block.
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();

  BOOL release = FALSE;
  BYTE paper = 0;
  if (!failed && raised == nullptr) {
    cmddriver::TransferCancel& cancel = m_pIoObject->transfer_cancel();
    // The transfer cancel is armed only around the reads, so a cancel of the page's transfers ends
    // just these reads.
    cancel.arm();
    const char* unused = nullptr;
    // An interlaced read's budget covers both sides. Here failOtherReads is false, so `unused` is
    // never set.
    DWORD ret = ReadBlocks(run, 0, run.interlaced ? 2 * pageBytes : pageBytes, dump[0], kWho, &unused);
    if (sequential) {
      // The front is complete: the pipeline may take it while the rear is read.
      front.bStatus[THREADID_DATAIN] = 0;
      NotifyProgress();
      if (ret != 0) ret = ReadBlocks(run, 1, pageBytes, dump[1], kRearWho, &unused);
    }
    cancel.disarm();
    failed = ret == 0;
    DebugPrint(6, "%s ReadFromScanner.LockMutex ThreadMutex[THREADID_DATAIN]", kReaderIndent);
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
    // An ADF scan releases the unit when cancelled or when the front ended with a device abort.
    release = bADFScan && (bCancel || is_device_abort(front.dwError));
    DebugPrint(3, "%s CD2::ReadFromScanner.ReleaseUnit(%d)", kReaderIndent, release);
    if (!m_pIoObject->ReleaseCmd(release ? 1 : 0)) {
      DebugPrint(1, "%s CD2::ReadFromScanner.ReleaseUnit error = %d", kReaderIndent, gErrorCode.load());
      front.dwError = rear.dwError = gErrorCode.load();
      failed = !(is_multifeed(gErrorCode) && run.continueOnMultifeed);
    }
    if (bADFScan) {
      DebugPrint(3, "%s CD2::ReadFromScanner.MediaCheck", kReaderIndent);
      // paper starts at 0, so a scan without the ADF always ends reading after this page.
      if (!CheckMedia(&paper, bScanCmdFlag ? 3 : 1)) raised = "MediaCheck";
    }
  } else {
    DebugPrint(6, "%s ReadFromScanner.LockMutex ThreadMutex[THREADID_DATAIN]", kReaderIndent);
    os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  }
  if (raised != nullptr) {
    DebugPrint(1, "%s CD2::ReadFromScanner.%s error = %d", kReaderIndent, raised, gErrorCode.load());
    front.dwError = rear.dwError = gErrorCode.load();
    failed = !(is_multifeed(gErrorCode) && run.continueOnMultifeed);
  }
  DebugPrint(4, "%s CD2::ReadFromScanner. pImageHeader[%d].dwError=%d", kReaderIndent, frontIndex,
             front.dwError.load());
  if (duplex) {
    DebugPrint(4, "%s CD2::ReadFromScanner. pImageHeader[%d].dwError=%d", kReaderIndent,
               (frontIndex + 1) % kPageHeaderCount, rear.dwError.load());
  }
  // A duplex sheet uses two page slots.
  AdvanceIOPage(duplex ? 2 : 1, kPageWho);
  bool exit = failed || paper == 0 || release;
  if (!exit) exit = PageRulesEndReading(kPageWho);
  DebugPrint(3, "%s ReadFromScanner.bExitIO = %d", kReaderIndent, exit);
  SetReaderState(exit, kPageWho);
  front.bStatus[THREADID_DATAIN] = 0;
  rear.bStatus[THREADID_DATAIN] = 0;
  DebugPrint(6, "%s CD2::ReadFromScanner.UnLockMutex ThreadMutex[THREADID_DATAIN]", kReaderIndent);
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
  DebugPrint(3, "%s ReadFromScanner out, ThreadState [THREADID_DATAIN] = %d, bInDriverJobState = %d", kReaderIndent,
             ThreadState[THREADID_DATAIN].load(), bInDriverJobState.load());
  // Always 1. The page's outcome is carried by the headers' errors and the reader state.
  return 1;
}

DWORD CD2::ReadContFromScanner() {
  static constexpr ReaderName kWho{kReaderIndent, "CD2::ReadContFromScanner"};
  static constexpr ReaderName kPageWho{kReaderIndent, "ReadContFromScanner"};
  CPlatform* os = GetPlatform();
  DWORD lockError = 0;
  const ScanParam& fw = *pFWparam;
  PageRun run = StartRun(kWho);
  // Any read failure other than a multifeed sets raised to "Read Image".
  run.failOtherReads = true;
  const LONG frontIndex = run.frontIndex;
  ImageHeader& front = *run.front;
  ImageHeader& rear = *run.rear;
  run.block = GetReadBlockSize(run.bpl);
  // Interlaced blocks are two chunks. Other non-JPEG blocks are rounded down to whole lines: a
  // 0x40000 limit with bpl 5100 gives 51 lines, 260100 bytes.
  if (run.interlaced) {
    run.block = run.bpl * std::max<DWORD>(m_Inquiry.InterlaceLineNumber, 1) * 2;
  } else if (!run.extended && run.bpl != 0) {
    run.block = run.block / run.bpl * run.bpl;
  }
  DebugPrint(4, "%s CD2::ReadContFromScanner.dwOneBlock = %d", kReaderIndent, run.block);
  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  RestartPageSpool();
  char dump[64];
  std::snprintf(dump, sizeof(dump), "RawImage%ld_%ux%u.raw", static_cast<long>(dwIOPage.load()), fw.PixelNum,
                run.interlaced ? 2u * fw.LineNum : fw.LineNum);
  DebugCreateFile(8, dump);
  front.bStatus[THREADID_DATAIN] = 1;
  rear.bStatus[THREADID_DATAIN] = 1;
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);

  const char* raised = nullptr;
  DWORD ret = 1;
  run.buffer = TransferBuffer(run.block);
  if (run.buffer == nullptr) {
    // bCancel is set so the stream ends after this page.
    bCancel = TRUE;
    raised = "Allocate pBuffer fail";
  } else {
    // A sequential duplex sheet's two sides all go to the front.
    cmddriver::TransferCancel& cancel = m_pIoObject->transfer_cancel();
    cancel.arm();
    // The stream ends by page end, failure or cancel rather than by this budget.
    ret = ReadBlocks(run, 0, kStreamBudget, dump, kWho, &raised);
    cancel.disarm();
  }
  os->MyLockMutex(&ThreadMutex[THREADID_DATAIN], &lockError, TRUE);
  // Unlike ReadFromScanner, paper starts at 1, so a failure that skips MediaCheck ends reading
  // through ret, not through paper.
  BYTE paper = 1;
  if (raised == nullptr) {
    DebugPrint(3, "%s CD2::ReadContFromScanner.MediaCheck", kReaderIndent);
    if (!CheckMedia(&paper, 1)) raised = "MediaCheck";
  }
  if (raised != nullptr) {
    DebugPrint(1, "%s CD2::ReadContFromScanner.%s error = %d", kReaderIndent, raised, gErrorCode.load());
    front.dwError = rear.dwError = gErrorCode.load();
    // ret stays nonzero only for a multifeed the job continues through.
    ret = is_multifeed(gErrorCode) && run.continueOnMultifeed;
    // A device abort also cancels the stream, so no further page is read.
    if (is_device_abort(front.dwError)) bCancel = TRUE;
  }
  DebugPrint(4, "%s CD2::ReadContFromScanner. pImageHeader[%d].dwError=%d", kReaderIndent, frontIndex,
             front.dwError.load());
  AdvanceIOPage(run.duplex ? 2 : 1, kWho);
  bool exit = ret == 0 || paper == 0 || bCancel;
  if (!exit) exit = PageRulesEndReading(kPageWho);
  DebugPrint(3, "%s ReadFromScanner.bExitIO = %d", kReaderIndent, exit);
  SetReaderState(exit, kPageWho);
  front.bStatus[THREADID_DATAIN] = 0;
  rear.bStatus[THREADID_DATAIN] = 0;
  os->MyUnlockMutex(&ThreadMutex[THREADID_DATAIN], &lockError);
  NotifyProgress();
  DebugPrint(3, "%s ReadContFromScanner out, ThreadState [THREADID_DATAIN] = %d, bInDriverJobState = %d", kReaderIndent,
             ThreadState[THREADID_DATAIN].load(), bInDriverJobState.load());
  return 1;
}
