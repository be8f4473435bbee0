// The steps the page readers of the scanner classes share: one image READ and
// what its outcome means for the page, the store with the page's counts, the
// raw dump, the ring's bookkeeping and the reader's thread state.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cmddriver/debug_log.h"
#include "cmddriver/device_answers.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scanner.h"

CScanner::BlockRead CScanner::ReadImageBlock(BYTE* data, DWORD transfer, DWORD bpl, ImageHeader& front,
                                             ImageHeader& rear, bool continueOnMultifeed, const ReaderName& who) {
  BlockRead block;
  block.stored = transfer;
  const bool afterMultifeed = std::exchange(m_ReadAfterMultifeed, false);
  if (m_pIoObject->SetReadCmd(kDataTypeImage, data, transfer, 0, kDefaultReadDtq, 0, 0, bpl)) return block;
  block.stored = 0;
  if (bCancel) {
    // The cancel ended the READ: the page ends as cancelled, not failed.
    DebugPrint(4, "%s %s%sREAD cancelled", who.indent, who.name, who.sep);
    return block;
  }
  const DWORD code = gErrorCode;
  DebugPrint(4, "%s %s%sError = %d", who.indent, who.name, who.sep, code);
  RecordReadError(front, rear, code, continueOnMultifeed && !afterMultifeed);
  block.ret = 0;
  if (is_end_of_page(code)) {
    block.eopCount = gEOPTransfer;
    DebugPrint(4, "%s %s%sEOP = %d", who.indent, who.name, who.sep, block.eopCount);
    block.stored = cmddriver::EndOfPageBytes(block.eopCount, transfer, bpl);
    block.pageEnd = true;
    block.ret = 1;
  }
  block.code = code;
  // A multifeed inside the page keeps the block; the page goes on only when
  // the application asked for it.
  if (code == kErrMultifeed) {
    block.stored = transfer;
    block.ret = continueOnMultifeed ? 1 : 0;
  }
  return block;
}

void CScanner::RecordReadError(ImageHeader& front, ImageHeader& rear, DWORD code, bool pastMultifeed) {
  m_ReadAfterMultifeed = is_multifeed(code);
  // Before the READ's bytes mark the pages: a reader of the sheet sees the
  // event's extent with the mark.
  if (is_multifeed(code) && &front != &rear) front.bSheetMultifeed = rear.bSheetMultifeed = 1;
  const bool laterError = pastMultifeed && !is_end_of_page(code) && !is_multifeed(code);
  for (ImageHeader* page : {&front, &rear}) {
    const DWORD kept = page->dwError;
    if (kept == 0 || kept == kErrEndOfPage || (laterError && kept == kErrMultifeed)) page->dwError = code;
  }
}

void CScanner::StoreCounted(ImageHeader& page, const BYTE* data, DWORD n, BYTE side, DWORD* ret) {
  if (!StoreImageData(data, n, side)) StoreFailed(page, ret);
  page.dwEffective[THREADID_DATAIN] += n;
  if (page.bMultifeed) return;
  page.dwB4Multifeed[THREADID_DATAIN] += n;
  if (is_multifeed(page.dwError)) page.bMultifeed = 1;
}

void CScanner::StoreInterlaced(ImageHeader& front, ImageHeader& rear, const BYTE* data, DWORD valid, DWORD chunk,
                               ULONGLONG saveLimit, DWORD* ret) {
  DWORD half = valid / 2;
  const ULONGLONG effective = front.dwEffective[THREADID_DATAIN];
  if (saveLimit != 0 && effective + half > saveLimit) {
    DebugPrint(1, "%d. imhs->dwEffective (%d) + dwBufSize(%d) = %d  .... dwMaxSaveSize(%d)", dwIOPage.load(),
               static_cast<DWORD>(effective), half, static_cast<DWORD>(effective + half),
               static_cast<DWORD>(saveLimit));
    half = static_cast<DWORD>(saveLimit - std::min(saveLimit, effective));
  }
  chunk = std::max<DWORD>(chunk, 1);
  DWORD left[2] = {half, half};
  bool stored = true;
  for (DWORD at = 0; at < valid && (left[0] != 0 || left[1] != 0);) {
    const DWORD pair = std::min(2 * chunk, valid - at);
    for (BYTE side = 0; side < 2; ++side) {
      const DWORD n = std::min(pair / 2, left[side]);
      stored = StoreImageData(data + at + side * (pair / 2), n, side) && stored;
      left[side] -= n;
    }
    at += pair;
  }
  if (!stored) StoreFailed(front, ret);
  front.dwEffective[THREADID_DATAIN] += half;
  rear.dwEffective[THREADID_DATAIN] += half;
  if (front.bMultifeed) return;
  front.dwB4Multifeed[THREADID_DATAIN] += half;
  rear.dwB4Multifeed[THREADID_DATAIN] += half;
  if (is_multifeed(front.dwError)) front.bMultifeed = rear.bMultifeed = 1;
}

bool CScanner::CheckMedia(BYTE* paper, int times) {
  BYTE media[2] = {};
  for (int i = 0; i < times; ++i) {
    if (!m_pIoObject->MediaCheck(media, 0, m_Quirks.bMediaCheckRead2Bytes ? 2 : 1)) return false;
  }
  *paper = media[0];
  return true;
}

void CScanner::DumpBlock(const char* name, const BYTE* data, DWORD transfer, DWORD bpl, const BlockRead& block) {
  // A block that holds none of the page's bytes adds nothing.
  if (g_pDebugLog == nullptr || g_pDebugLog->level() < 8 || transfer == 0) return;
  const DWORD level = g_pDebugLog->level();
  if (level <= 9) {
    DebugSaveFileBin(8, name, data, transfer);
    return;
  }
  // The markers go into a copy: the block may already be the stored page.
  std::vector<BYTE> marked(data, data + transfer);
  if (level > 10) std::memset(marked.data(), 0x96, std::min(bpl, transfer));
  if (block.pageEnd && block.eopCount >= bpl && block.eopCount <= transfer) {
    std::memset(marked.data() + block.eopCount - bpl, 0, bpl);
  }
  DebugSaveFileBin(8, name, marked.data(), transfer);
}

void CScanner::AdvanceIOPage(LONG step, const ReaderName& who) {
  dwIOPage += step;
  LONG next = dwIOPageIndex + step;
  if (next > static_cast<LONG>(kPageHeaderCount - 1)) next = 0;
  dwIOPageIndex = next;
  DebugPrint(4, "%s %s. dwIOPage=%d, dwIOPageIndex=%d", who.indent, who.name, dwIOPage.load(), next);
}

bool CScanner::PageRulesEndReading(const ReaderName& who) {
  const ScanParam& fw = *pFWparam;
  DebugPrint(3, "%s %s.byTotalpages=%d, IOPage=%d", who.indent, who.name, fw.byTotalPages, dwIOPage.load());
  if (fw.byTotalPages != 0) return dwIOPage >= fw.byTotalPages;
  return bScanCmdFlag && !(b3passDuplex && (dwIOPage & 1) != 0);
}

void CScanner::SetReaderState(bool exit, const ReaderName& who) {
  if (exit) {
    m_ReaderExitCancelled = bCancel ? 1 : 0;
    bInDriverJobState = FALSE;
    DebugPrint(6, "%s %s.MySignalCond ThreadStateCondVar [THREADID_DATAIN] = THREADSTATE_EXIT", who.indent, who.name);
    SetThreadState(THREADID_DATAIN, THREADSTATE_EXIT);
  } else if (!bBatchScan) {
    // The job's end may already have moved the thread to EXIT (and woken
    // it): only a running thread waits for the next page.
    DebugPrint(6, "%s %s.MySignalCond ThreadStateCondVar [THREADID_DATAIN] = THREADSTATE_WAIT", who.indent, who.name);
    DataInWaitsForNextStart();
  }
}

BYTE* CScanner::TransferBuffer(DWORD size) {
  if (m_TransferBuffer.size() < size) {
    try {
      m_TransferBuffer.resize(size);
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      return nullptr;
    }
  }
  return m_TransferBuffer.data();
}

void CScanner::RestartPageSpool() {
  m_Store.RestartSpool(0);
  m_Store.RestartSpool(1);
}
