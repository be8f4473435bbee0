// The data-in procedure of a batch job: it reads page after page into memory
// without waiting for the application's Start_Scan, and before each page
// waits for a free page header and makes room in its rings (growing them up
// to the job's ring size).
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/scanner.h"

namespace {

constexpr DWORD kBatchPollMs = 50;
constexpr cmddriver::Stages::RoomLines kBatchRoom{"BatchScanProc",
                                                  "cannot add new buffer, Wait hThreadEvent 1 [THREADID_APREAD]",
                                                  "cannot add new buffer, Wait hThreadEvent 2 [THREADID_APREAD]",
                                                  "Add New Buffer FAIL, Wait hThreadEvent 3 [THREADID_APREAD]"};

}  // namespace

DWORD CScanner::BatchScanProc() {
  DebugPrint(4, "%s CScanner::BatchScanProc in", kIndent);
  const bool opened = RunDataIn("BatchScanProc", true, [&] {
    while (ThreadState[THREADID_DATAIN] != THREADSTATE_EXIT) {
      if (ReadOnePage() == 0) {
        EndUnreadPage();
        break;
      }
      if (ThreadState[THREADID_DATAIN] == THREADSTATE_EXIT) break;
      if (!bCancel) {
        AwaitFreePageHeaders();
        if (!m_Stages.MakeRoom(THREADID_DATAIN, kBatchRoom)) {
          // No pack-stage block for the new memory: the reading ends here.
          EndUnreadPage();
          break;
        }
      }
      if (bCancel) {
        SetThreadStateFrom(THREADID_DATAIN, THREADSTATE_AVAIL, THREADSTATE_EXIT);
        break;
      }
    }
  });
  if (opened) DebugPrint(3, "%s CScanner::BatchScanProc out, bInDriverJobState = FALSE", kIndent);
  return 1;
}

void CScanner::AwaitFreePageHeaders() {
  // The next page's entries (two in one-pass duplex) are free once no
  // stage and not the application holds data of an earlier page in them.
  const ScanParam& fw = *pFWparam;
  const int entries = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex ? 2 : 1;
  auto taken = [&] {
    const LONG index = dwIOPageIndex;
    for (int k = 0; k < entries; ++k) {
      const ImageHeader& h = pImageHeader[(index + k) % kPageHeaderCount];
      for (WORD id = 0; id < kThreadIdCount; ++id) {
        if (m_ThreadParam[id].bUsed && h.dwEffective[id] != 0) return true;
      }
    }
    return false;
  };
  WaitWhile(kBatchPollMs, [&] {
    if (bCancel || ThreadState[THREADID_DATAIN] == THREADSTATE_EXIT || !taken()) return false;
    DebugPrint(1, "%s BatchScanProc.pImageHeader not enough, IOPageIndex=%d", kIndent, dwIOPageIndex.load());
    LockBarrier(THREADID_APREAD, "BatchScanProc");
    return true;
  });
}
