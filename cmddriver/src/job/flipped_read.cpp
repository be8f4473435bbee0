// The application's read of a three-pass duplex rear page from the rings:
// the device scanned the sheet turned over, so the page's last line came
// first; the read hands the lines out from the last stored one back to the
// first, which gives the rear side top-down.
#include <algorithm>
#include <cstring>
#include <new>

#include "cmddriver/bits.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

// Copies the n bytes from the block's read position on (running on into the
// next blocks where a block ends) without moving the position.
void copy_line(const BufferPage* block, BYTE* out, DWORD n) {
  const BYTE* at = block->pCurRead;
  while (n > 0 && block != nullptr) {
    const DWORD k = std::min<DWORD>(n, static_cast<DWORD>(block->pEnd - at));
    std::memcpy(out, at, k);
    out += k;
    n -= k;
    block = block->pNext;
    if (block != nullptr) at = block->pOffset;
  }
}

// Moves the read position n bytes back, to the ring's previous block (the
// one whose next is this) where it passes a block's start.
void step_back(BufferPage*& block, DWORD n) {
  const BufferPage* idle_from = nullptr;  // first block of a run that gave nothing
  while (n > 0 && block != nullptr) {
    const DWORD k = std::min<DWORD>(n, static_cast<DWORD>(block->pCurRead - block->pOffset));
    if (k == 0) {
      if (block == idle_from) return;
      if (idle_from == nullptr) idle_from = block;
    } else {
      idle_from = nullptr;
    }
    block->pCurRead -= k;
    n -= k;
    if (n == 0) return;
    BufferPage* previous = block;
    while (previous->pNext != block) previous = previous->pNext;
    block = previous;
    block->pCurRead = block->pEnd;
  }
}

}  // namespace

bool CScanner::ThreePassRearPage() const {
  return b3passDuplex && m_pAPparam != nullptr && m_pAPparam->ScanMethod == kScanMethodFeederDuplex &&
         (dwAPPage & 1) != 0;
}

DWORD CScanner::ApSourceLineBytes() const {
  const ScanParam& ap = *m_pAPparam;
  const bool padded = ap.ScanMode < kApScanModes && m_PaddedWidth[ap.ScanMode].bPadded != 0;
  const DWORD pixels = padded ? pFWparam->PixelNum : ap.PixelNum;
  return pixels * static_cast<DWORD>(ap.BitsPerPixel) / 8 * (bYCCOutput ? 2 : 1);
}

BOOL CScanner::APFlipReadFromMemory(ReadScanEx2Param* R, DWORD L) {
  const LONG index = dwAPPageIndex;
  DebugPrint(4, "APFlipReadFromMemory. bRear = %d, bTransferBoth=%d, dwNextPage = %d", 0, 0, index);
  ImageHeader& H = pImageHeader[index];
  const WORD S = SourceStage();
  BufferPageSet* set = m_ThreadParam[THREADID_APREAD].pInBuf;
  if (L == 0 || set == nullptr) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  try {
    m_FlipCarry.reserve(L);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  BYTE* out = R->pBuffer;
  DWORD remaining = R->dwRequest;
  BOOL result = TRUE;
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  while (remaining > 0 && !bCancel) {
    if (m_FlipCarry.held() != 0) {
      // The rest of the line an earlier request took in part comes first.
      const DWORD k = m_FlipCarry.take(out + R->dwEffective, remaining);
      R->dwEffective += k;
      remaining -= k;
      continue;
    }
    if (bAPPageEnd) break;
    DebugPrint(4, "APFlipReadFromMemory.dwTotal = %d", R->dwEffective);
    const DWORD avail = AwaitPageData(H, S, &R->byStatus, &result, &R->dwJPEGResultLength, "APFlipReadFromMemory");
    if (avail == 0) break;
    DebugPrint(4, "APFlipReadFromMemory.ps = 0x%08X", cmddriver::low32(set->pCurReadPage));
    os->MyLockMutex(&ThreadMutex[THREADID_APREAD], &error, TRUE);
    DWORD taken = 0;      // bytes of the page passed
    DWORD delivered = 0;  // of them into the caller's buffer
    while (taken < avail) {
      // A page that ends within a line has its part line at its start.
      const DWORD line = std::min(L, avail - taken);
      BufferPage* block = set->pCurReadPage;
      const bool whole = remaining - delivered >= line;
      if (!whole && delivered != 0) break;
      copy_line(block, whole ? out + R->dwEffective + delivered : m_FlipCarry.line(), line);
      block->dwByteLeft.fetch_sub(std::min<DWORD>(line, block->dwByteLeft));
      taken += line;
      // Back to the start of the line before, unless this was the page's first.
      const DWORD before = H.dwEffective[S] - H.dwTotalOut[S] - taken;
      step_back(set->pCurReadPage, std::min(L, before));
      if (!whole) {
        m_FlipCarry.hold(0, line);
        break;
      }
      delivered += line;
    }
    DebugPrint(4, "APFlipReadFromMemory.dwTransfer = %d, pCurRead = 0x%08X", taken,
               cmddriver::low32(set->pCurReadPage->pCurRead));
    H.dwTotalOut[S] += taken;
    os->MyUnlockMutex(&ThreadMutex[THREADID_APREAD], &error);
    DebugPrint(4, "APFlipReadFromMemory.ps->dwByteLeft = %d", set->pCurReadPage->dwByteLeft.load());
    ReportMultifeed(H, S, H.dwTotalOut[S], &result);
    R->dwEffective += delivered;
    remaining -= delivered;
    NotifyProgress();
  }
  if (remaining > 0) DoPadding(out + R->dwEffective, remaining, FALSE);
  return result;
}
