// The pack and resize stages of a scan job. Each runs on a worker thread of
// its own, reads its source stage's page from the source's block ring, and
// writes its page into its own ring with the page header's counts: the pack
// stage turns line-plane colour into pixel RGB in place (its blocks share the
// data-in blocks' memory); the resize stage runs a scaled job's host
// conversions (resampling, dropout, line art or halftone), which the spool
// read of disk mode shares.
//
// The stages wait on the job's progress event (with the poll interval as the
// upper bound), never while holding their own ThreadMutex, and convert under
// it; the application's read takes that mutex to read the stage's ring.
#include <algorithm>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::low32;

constexpr DWORD kLookMs = 100;  // upper bound of one look at the source
constexpr DWORD kPageMs = 50;   // upper bound of one look at the device side or the application

}  // namespace

bool CScanner::PageGoesOn(DWORD dwError) { return dwError == 0 || dwError == kErrEndOfPage || is_multifeed(dwError); }

struct CScanner::StageHooks {
  WORD id;
  bool resize;                                    // the resize stage's page-end rules
  DWORD (CScanner::*convert)(ImageHeader&, int);  // source bytes taken from one side
  void (CScanner::*page_end)(ImageHeader&, int);  // finishes one side's page
};

DWORD CScanner::PackProc() {
  RunStage("PackProc", StageHooks{THREADID_PACK, false, &CScanner::PackSide, nullptr});
  return 1;
}

DWORD CScanner::ResizeProc() {
  for (int side = 0; side < 2; ++side) m_Scaled.ResetSide(side);
  RunStage("ResizeProc", StageHooks{THREADID_RESIZE, true, &CScanner::ResizeSide, &CScanner::ResizePageEnd});
  return 1;
}

void CScanner::RunStage(const char* name, const StageHooks& hooks) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  const WORD S = hooks.id;
  const WORD R = m_ThreadParam[S].wSrcID;
  const int sides = pFWparam->ScanMethod == kScanMethodFeederDuplex && !b3passDuplex ? 2 : 1;
  const bool continueOnMultifeed = (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
  LONG page = 0;   // pages the stage finished
  LONG index = 0;  // the page's header
  auto header = [&](int side) -> ImageHeader& { return pImageHeader[(index + side) % kPageHeaderCount]; };
  // A page start or end of the stage: every waiter looks again.
  auto set_status = [&](BYTE value) {
    for (int side = 0; side < sides; ++side) header(side).bStatus[S] = value;
    NotifyProgress();
  };
  auto available = [&](int side) {
    ImageHeader& h = header(side);
    return h.dwEffective[R] - h.dwTotalOut[R];
  };
  auto all_taken = [&] {
    for (int side = 0; side < sides; ++side) {
      if (available(side) != 0) return false;
    }
    return true;
  };

  DebugPrint(3, "%s CScanner::%s in", kIndent, name);
  set_status(1);
  bool end_job = false;
  while (!bCancel && !end_job) {
    if (ThreadState[S] == THREADSTATE_WAIT) {
      // Start_Scan of the next page (or the job's end) moves the stage on.
      if (hooks.resize) {
        DebugPrint(4, "%s ResizeProc.WaitCond ThreadStateCondVar [THREADID_RESIZE]", kIndent);
      } else {
        DebugPrint(4, "%s PackProc.SetEvent hThreadEvent [THREAID_PACK], Wait hLoopEvent [THREADID_PACK]", kIndent);
        DebugPrint(4, "%s PackProc.WaitCond ThreadStateCondVar [THREADID_PACK]", kIndent);
      }
      os->MyWaitCond(&ThreadStateCondVar[S], nullptr, &error, INFINITE);
      continue;
    }
    const cmddriver::JobProgress::Ticket seen = m_Progress.ticket();
    bool progressed = false;
    if (ThreadState[S] == THREADSTATE_AVAIL) {
      for (int side = 0; side < sides; ++side) {
        if (available(side) == 0) continue;
        os->MyLockMutex(&ThreadMutex[S], &error, TRUE);
        progressed = (this->*hooks.convert)(header(side), side) != 0 || progressed;
        os->MyUnlockMutex(&ThreadMutex[S], &error);
      }
    }
    if (progressed) {
      NotifyProgress();
      continue;
    }

    // Nothing to convert: see how the page and the job stand.
    ImageHeader& h = header(0);
    const DWORD page_error = h.dwError;
    bool end_page = false;
    if (!PageGoesOn(page_error) || (ThreadState[R] == THREADSTATE_EXIT && page >= dwIOPage)) {
      DebugPrint(3, "%s %s. while if 1", kIndent, name);
      end_job = true;
    } else if (page_error == kErrMultifeed && !continueOnMultifeed && h.bStatus[R] == 0 && all_taken()) {
      DebugPrint(3, "%s %s. Multifeed end ", kIndent, name);
      end_job = true;
    } else if (ThreadState[R] == THREADSTATE_WAIT && all_taken()) {
      // The state is read before the counts: a source in WAIT has stored
      // its whole page. It ends the stage's page only when that page is
      // behind the device side; a stage already on the next page just
      // waits for that page's start.
      DebugPrint(3, "%s %s. while if 2", kIndent, name);
      end_page = page < dwIOPage;
      FollowSourceIntoWait(S, R, page + sides);
    } else {
      bool clean = true;
      for (int side = 0; side < sides && clean; ++side) {
        const ImageHeader& x = header(side);
        clean = x.bStatus[R] == 0 && x.dwTotalOut[R] >= x.dwEffective[R] && (side != 0 || x.dwEffective[R] != 0);
      }
      if (hooks.resize && scaleVar.dwCurDesLine[0] >= scaleVar.dwDesLine) clean = true;
      if (clean) {
        DebugPrint(3, "%s %s. while if 3", kIndent, name);
        end_page = true;
      }
    }
    if (end_job) break;
    if (!end_page) {
      if (ThreadState[S] == THREADSTATE_AVAIL) m_Progress.wait(seen, kLookMs);
      continue;
    }

    // End of page: finish it, move to the next header, and wait until the
    // device side has started that page and the application has left it.
    if (hooks.page_end != nullptr) {
      os->MyLockMutex(&ThreadMutex[S], &error, TRUE);
      for (int side = 0; side < sides; ++side) (this->*hooks.page_end)(header(side), side);
      os->MyUnlockMutex(&ThreadMutex[S], &error);
    }
    set_status(0);
    page += sides;
    index = (index + sides) % static_cast<LONG>(kPageHeaderCount);
    if (hooks.resize) {
      DebugPrint(3, "%s ResizeProc.dwCurPage = %d, dwCurPageIndex=%d", kIndent, page, index);
    } else {
      DebugPrint(3, "%s PackProc. dwCurPage = %d, dwCurPageIndex = %d", kIndent, page, index);
    }
    WaitWhile(kPageMs, [&] { return !bCancel && ThreadState[R] != THREADSTATE_EXIT && page > dwIOPage; });
    WaitWhile(kPageMs, [&] { return !bCancel && header(0).dwEffective[S] != 0; });
    set_status(1);
  }
  SetThreadState(S, THREADSTATE_EXIT);
  set_status(0);
  DebugPrint(3, "%s CScanner::%s out", kIndent, name);
}

void CScanner::FollowSourceIntoWait(WORD S, WORD R, LONG through_page) {
  // Under the stage's state mutex: Start_Scan makes the source AVAIL before
  // it takes this mutex for the stage, so a start is never overwritten. The
  // device side counts a page before its thread waits, so a source that
  // already waits again after a later page shows here as a device page
  // count beyond the stage's: that start has happened and is not waited for.
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MyLockMutex(&ThreadStateMutex[S], &error, TRUE);
  if (ThreadState[R] == THREADSTATE_WAIT && dwIOPage <= through_page && ThreadState[S] == THREADSTATE_AVAIL) {
    ThreadState[S] = THREADSTATE_WAIT;
    os->MySignalCond(&ThreadStateCondVar[S], &error);
  }
  os->MyUnlockMutex(&ThreadStateMutex[S], &error);
  NotifyProgress();
}

void CScanner::ConsumeInput(BufferPage*& readPage, DWORD n) {
  BufferPage* block = readPage;
  block->pCurRead += n;
  block->dwByteLeft.fetch_sub(n);
  if (block->pCurRead == block->pEnd) {
    readPage = block->pNext;
    readPage->pCurRead = readPage->pOffset;
  }
}

void CScanner::ProduceOutput(WORD wID, int side, DWORD n) {
  if (n == 0) return;
  BufferPageSet* set = m_BufferPageSet[wID].get();
  BufferPage* block = side ? set->pRearCurWritePage : set->pCurWritePage;
  BYTE* next = m_Store.Advance(block->pCurWrite, n, wID, static_cast<BYTE>(side));
  if ((side ? set->pRearCurWritePage : set->pCurWritePage) == block) block->pCurWrite = next;
}

namespace {

// The header counts of one conversion step: `taken` source bytes, `produced`
// output bytes.
void count_step(ImageHeader& h, WORD S, WORD R, DWORD taken, DWORD produced) {
  h.dwEffective[S] += produced;
  h.dwTotalOut[R] += taken;
  if (h.dwB4Multifeed[R] >= h.dwTotalOut[R]) h.dwB4Multifeed[S] += produced;
}

}  // namespace

DWORD CScanner::PackSide(ImageHeader& h, int side) {
  const WORD S = THREADID_PACK;
  const WORD R = m_ThreadParam[S].wSrcID;
  const ScanParam& fw = *pFWparam;
  BufferPageSet* in = m_ThreadParam[S].pInBuf;
  BufferPageSet* out = m_ThreadParam[S].pOutBuf;
  BufferPage*& read = side ? in->pRearCurReadPage : in->pCurReadPage;
  BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  const DWORD line = BytesPerLine(fw);
  DWORD n =
      std::min({h.dwEffective[R] - h.dwTotalOut[R], read->dwByteLeft.load(),
                static_cast<DWORD>(read->pEnd - read->pCurRead), static_cast<DWORD>(write->pEnd - write->pCurWrite)});
  // Only whole lines can be interleaved; a page's incomplete last line goes
  // on as it came once the source has finished the page.
  if (h.bStatus[R] != 0 && line != 0) n -= n % line;
  if (n == 0) return 0;
  if (side == 0) {
    DebugPrint(4, "%s PackProc.dwTransfer = %d, src = 0x%08X, des = 0x%08X", kIndent, n, low32(read->pCurRead),
               low32(write->pCurWrite));
  } else {
    DebugPrint(4, "%s PackProc.rear src = 0x%08X, des = 0x%08X", kIndent, low32(read->pCurRead),
               low32(write->pCurWrite));
  }
  const DWORD code = PackLines(read->pCurRead, write->pCurWrite, n, m_PackScratch);
  if (code != 0) {
    h.dwError = code;
    return 0;
  }
  ConsumeInput(read, n);
  ProduceOutput(S, side, n);
  count_step(h, S, R, n, n);
  return n;
}

DWORD CScanner::PackLines(const BYTE* source, BYTE* destination, DWORD n, std::vector<BYTE>& scratch) const {
  const ScanParam& fw = *pFWparam;
  return fw.BitsPerPixel == 48 ? cmddriver::LineToPixelRGB16(source, destination, n, fw.PixelNum, scratch)
                               : cmddriver::LineToPixelRGB(source, destination, n, fw.PixelNum, scratch);
}

DWORD CScanner::ResizeSide(ImageHeader& h, int side) {
  const WORD S = THREADID_RESIZE;
  const WORD R = m_ThreadParam[S].wSrcID;
  const ScaleVar& v = scaleVar;
  BufferPageSet* in = m_ThreadParam[S].pInBuf;
  BufferPageSet* out = m_ThreadParam[S].pOutBuf;
  BufferPage*& read = side ? in->pRearCurReadPage : in->pCurReadPage;
  BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  const DWORD srcBpl = v.dwSrcBytesPerLine;
  if (srcBpl == 0 || v.dwDesBytesPerLine == 0 || v.lYRate <= 0) {
    h.dwError = kErrBadParameter;
    return 0;
  }
  DWORD n = std::min(
      {h.dwEffective[R] - h.dwTotalOut[R], read->dwByteLeft.load(), static_cast<DWORD>(read->pEnd - read->pCurRead)});
  const DWORD room = static_cast<DWORD>(write->pEnd - write->pCurWrite);
  const DWORD afford = m_Scaled.SourceLines(room);
  DebugPrint(4, "%s ResizeProc. WriteBuf can afford dwTemp = %d line, src avail = %d line", kIndent, afford,
             n / srcBpl);
  if (n / srcBpl > afford) n = afford * srcBpl;
  const DWORD lines = m_Scaled.LinesToConvert(n / srcBpl, room, side);
  if (lines == 0) {
    // An incomplete last line of a finished page is taken without output.
    if (h.bStatus[R] != 0 || n == 0 || n >= srcBpl) return 0;
    ConsumeInput(read, n);
    count_step(h, S, R, n, 0);
    return n;
  }
  const DWORD whole = lines * srcBpl;
  BYTE* source = read->pCurRead;
  BYTE* target = write->pCurWrite;
  if (side == 0) {
    DebugPrint(4, "%s ResizeProc.Read from = 0x%08X, write to=0x%08X", kIndent, low32(source), low32(target));
  } else {
    DebugPrint(4, "%s ResizeProc.rear Read from = 0x%08X, write to=0x%08X", kIndent, low32(source), low32(target));
  }
  DWORD error = 0;
  const DWORD produced = m_Scaled.Convert(source, lines, target, room, side, &error);
  if (error != 0) {
    h.dwError = error;
    return 0;
  }
  ProduceOutput(S, side, produced);
  ConsumeInput(read, whole);
  count_step(h, S, R, whole, produced);
  DebugPrint(4, "%s ResizeProc.%s psOut->dwByteLeft = %d, dwEffective=%d, dwB4Multifeed=%d, source->dwTotalOut = %d",
             kIndent, side ? " rear" : "", write->dwByteLeft.load(), h.dwEffective[S].load(), h.dwB4Multifeed[S].load(),
             h.dwTotalOut[R].load());
  return whole;
}

void CScanner::ResizePageEnd(ImageHeader& h, int side) {
  // The error diffusion's last line waits for a line below it: the page has
  // none, so it goes out now.
  const WORD S = THREADID_RESIZE;
  BufferPageSet* out = m_ThreadParam[S].pOutBuf;
  BufferPage* write = side ? out->pRearCurWritePage : out->pCurWritePage;
  const DWORD written = m_Scaled.Flush(side, write->pCurWrite, static_cast<DWORD>(write->pEnd - write->pCurWrite));
  if (written != 0) {
    ProduceOutput(S, side, written);
    count_step(h, S, m_ThreadParam[S].wSrcID, 0, written);
  }
  m_Scaled.ResetSide(side);
}
