// The page store of a scan job: the memory budget and mode choice, the page
// header ring, the block rings of the stages, the spool files of disk mode,
// and the writer's side of the rings (StoreImageData).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "cmddriver/bits.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"
#include "platform/file.h"
#include "platform/large_buffer.h"

namespace {

using cmddriver::bit;

// When nonzero, TotalMemoryForBudget returns this instead of asking the platform; atomic so it can
// be set from any thread.
std::atomic<ULONGLONG> g_total_memory_override{0};
// When nonzero, AllocateMemory refuses any ring whose block size exceeds it, which sends the job
// down the same disk fallback as a real allocation failure.
std::atomic<ULONGLONG> g_ring_allocation_limit{0};

// Upper bound on the in-memory budget, whatever the machine's memory.
constexpr ULONGLONG kBudgetCap = 0x8000000;
// Upper bound, in bytes, of a disk-mode spool buffer; InitThread rounds it down to whole lines.
constexpr DWORD kSpoolBufferLimit = 0x40000;
// Application lines of a scaled job's spool buffer beyond one chunk's
// output: two for the resampler, one for the error diffusion's held line.
constexpr DWORD kScaledSpoolSpareLines = 3;
// Prefix of StoreImageData's log line.
constexpr const char* kStoreIndent = "            ";

}  // namespace

// Resets every per-thread counter and status for one page header and frees its carried data, so
// pCarryData must be null or come from new[]; deleting null does nothing, so clearing twice is
// harmless.
void ImageHeader::Clear() {
  for (size_t i = 0; i < kThreadIdCount; ++i) {
    dwEffective[i] = 0;
    dwTotalOut[i] = 0;
    dwB4Multifeed[i] = 0;
    bStatus[i] = 0;
  }
  dwError = 0;
  bMultifeed = 0;
  bMultifeedReported = 0;
  std::memset(dwEOPInfo, 0, sizeof(dwEOPInfo));
  dwCarryCount = 0;
  delete[] pCarryData;
  pCarryData = nullptr;
}

namespace cmddriver {

void SetTotalMemoryOverride(ULONGLONG bytes) { g_total_memory_override = bytes; }

void SetRingAllocationLimit(ULONGLONG bytes) { g_ring_allocation_limit = bytes; }

// With no override and no platform it returns 0, which makes PageStoreBudget 0 and leaves only
// disk mode for any job that needs memory.
ULONGLONG TotalMemoryForBudget() {
  const ULONGLONG forced = g_total_memory_override;
  if (forced != 0) return forced;
  CPlatform* os = GetPlatform();
  return os != nullptr ? os->GetTotalMemory() : 0;
}

// A fifth of memory, rounded down to whole percent, capped by kBudgetCap; for example 1,000,000
// bytes gives 20 × 10,000 = 200,000.
ULONGLONG PageStoreBudget(ULONGLONG total_memory) { return std::min<ULONGLONG>(20 * (total_memory / 100), kBudgetCap); }

// Pages per batch ring: 0 means two pages do not fit and batch scanning must be dropped. For
// budget 1000 and total 300, 600 ≤ 1000, 1000 / 300 = 3, rounded down to even gives 2; an empty
// total gives the maximum, 64.
DWORD BatchPageCount(ULONGLONG budget, ULONGLONG total) {
  if (total == 0) return 64;
  if (2 * total > budget) return 0;
  ULONGLONG pages = (budget / total) & ~1ULL;
  return static_cast<DWORD>(std::clamp<ULONGLONG>(pages, 2, 64));
}

DWORD ReadBlockSize(DWORD bytes_per_line, bool small_limit, bool large_buffer_quirk) {
  if (bytes_per_line == 0) return 0;
  // The READ command carries a 24-bit length, so the large limit stops one
  // byte short of 16 MiB.
  const DWORD limit = large_buffer_quirk ? 0xFFFFFF : (small_limit ? 0xFFFF : 0x40000);
  // Even line counts only; the 64-bit product avoids overflow. With 300 bytes per line and the
  // small limit, 65535 / 600 = 109, so 218 lines or 65400 bytes; a line wider than half the limit
  // still gives one whole line, which can exceed the limit.
  const DWORD lines = 2 * (limit / (2 * static_cast<ULONGLONG>(bytes_per_line)));
  return std::max<DWORD>(lines, 1) * bytes_per_line;
}

}  // namespace cmddriver

namespace {

// The pack stage works in place: each block of its rings takes over the
// memory and positions of the block at the same place in its input's rings.
void share_ring(BufferPage* own, BufferPage* input) {
  // Walks both rings in step until its own wraps to its first block or a link is null. Its blocks
  // own no memory (size 0) and take a copy of the input's positions and byte count at this moment.
  BufferPage* first = own;
  do {
    own->dwBlockSize = 0;
    own->memory.reset();
    own->dwByteLeft = input->dwByteLeft.load();
    own->pOffset = input->pOffset;
    own->pEnd = input->pEnd;
    own->pCurRead = input->pCurRead;
    own->pCurWrite = input->pCurWrite;
    own = own->pNext;
    input = input->pNext;
  } while (own != first && own != nullptr && input != nullptr);
}

// Front and rear rings are shared separately, each only when both sides have it.
void ShareBlocks(BufferPageSet& own, const BufferPageSet& input) {
  if (own.pPageList != nullptr && input.pPageList != nullptr) share_ring(own.pPageList, input.pPageList);
  if (own.pRearPageList != nullptr && input.pRearPageList != nullptr) {
    share_ring(own.pRearPageList, input.pRearPageList);
  }
}

}  // namespace

// InitThread runs first and decides which stages exist and allocates their buffers; then mutexes
// for the used stages, the application side and, in disk mode, each spool side are made, and
// threads start only once all exist. The first failure stops every later step and the error comes
// from the platform, or kErrResource if it gave none.
BOOL CScanner::CreateThreadAndEvent() {
  DebugPrint(4, "CScanner::CreateThreadAndEvent");
  if (!InitThread()) return FALSE;
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  bool ok = true;
  for (WORD id = 0; id < kStageCount && ok; ++id) {
    if (!m_ThreadParam[id].bUsed) continue;
    ok = os->MyCreateMutex(&ThreadMutex[id], nullptr, &error, FALSE, nullptr) != FALSE;
  }
  // The application side's mutex is the barrier the stages wait on.
  if (ok) ok = os->MyCreateMutex(&ThreadMutex[THREADID_APREAD], nullptr, &error, FALSE, nullptr) != FALSE;
  // These guard StoreImageData's appends to each side's spool file.
  if (ok && bUseDisk) {
    ok = os->MyCreateMutex(&hSpoolMutex[0], nullptr, &error, FALSE, nullptr) &&
         os->MyCreateMutex(&hSpoolMutex[1], nullptr, &error, FALSE, nullptr);
  }
  for (WORD id = 0; id < kStageCount && ok; ++id) {
    if (!m_ThreadParam[id].bUsed) continue;
    // The state is set before the thread starts, so the thread never sees a stale state.
    ThreadState[id] = THREADSTATE_AVAIL;
    ok = os->CreateNewThread(&m_hThread[id], &CScanner::MajorThreadFunction, &m_ThreadParam[id],
                             &m_ThreadParam[id].dwThreadId) != FALSE;
  }
  if (ok) return TRUE;
  gErrorCode = error != 0 ? error : kErrResource;
  DebugPrint(1, "**** CScanner::CreateThreadAndEvent has Error ****");
  return FALSE;
}

// A dither matrix is chosen only for pattern numbers from 1 to the device's halftone count, and
// gamma only when the driver must apply it itself.
cmddriver::ScaledConversion::Setup CScanner::ScaledSetup() {
  const ScanParam& ap = *m_pAPparam;
  cmddriver::ScaledConversion::Setup setup;
  setup.scale = &scaleVar;
  setup.resizeLines = m_ResizeLines;
  setup.resize = bResize != FALSE;
  setup.dropout = bHostDropout != FALSE;
  setup.lineart = bHostLineart != FALSE;
  setup.halftone = bHostHalftone != FALSE;
  setup.colorFilter = ap.ColorFilter;
  if (ap.HTPatternNo != 0 && ap.HTPatternNo <= m_Inquiry.HalftoneNum) {
    setup.ditherMatrix =
        cmddriver::DitherMatrixIndex(m_Inquiry.HalftoneIndex, sizeof(m_Inquiry.HalftoneIndex), ap.HTPatternNo);
  }
  if (m_Quirks.bDriverDoGamma) setup.gamma = &m_Gamma;
  return setup;
}

// Order matters: the overscan is trimmed before sizes are taken from the device parameters, ring
// sizes decide batch, single-page or disk mode, and rings are allocated in stage order so each
// stage can find its input. Returns FALSE with gErrorCode set on any failure.
BOOL CScanner::InitThread() {
  DebugPrint(3, "CScanner::InitThread");
  bBackground = FALSE;
  m_Scaled.Start(ScaledSetup());
  ScanParam& fw = *pFWparam;
  // Only feeder scans with tuning entry 1 of Dtq 0 are trimmed, by half the tuning lines; for
  // example Length 3300 and 200 lines give 3200, and at YRes 300 LineNum becomes 300 × 3200 / 300
  // = 3200.
  if (bADFScan && m_Tuning[1].Dtq == 0) {
    // The tuning lines are kept big-endian, as they go to the device.
    const WORD lines = static_cast<WORD>(cmddriver::load_be(m_Tuning[1].Value, 2));
    if (lines != 0) {
      // A length shorter than the trim becomes 0 rather than wrapping.
      const DWORD length = LengthOf(fw) > lines / 2u ? LengthOf(fw) - lines / 2u : 0;
      fw.Length = static_cast<WORD>(length);
      fw.HiWordLength = static_cast<WORD>(length >> 16);
      fw.LineNum = static_cast<WORD>(fw.YRes * static_cast<double>(fw.Length) / 300.0);
      DebugPrint(3, "Start_Scan. shorten overscan, FWlineNum = %d", fw.LineNum);
    }
  }
  if (bADFScan) DecideBackground();
  // Every parameter block is reset before data-in and the application side are marked used again.
  for (ThreadParam& param : m_ThreadParam) param = ThreadParam{};
  // The headers are value-initialized; nothrow makes failure a null check rather than an
  // exception.
  pImageHeader.reset(new (std::nothrow) ImageHeader[kPageHeaderCount]());
  if (pImageHeader == nullptr) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  // Header 0 starts with status 1 for every thread id.
  for (auto& status : pImageHeader[0].bStatus) status = 1;
  m_ThreadParam[THREADID_DATAIN].bUsed = TRUE;
  m_ThreadParam[THREADID_DATAIN].wID = THREADID_DATAIN;
  m_ThreadParam[THREADID_APREAD].bUsed = TRUE;

  // Per-thread sizes with five inches of margin.
  const ULONGLONG fwBpl = BytesPerLine(fw);
  // Five inches of margin: at YRes 300 that is 1500 extra lines.
  const ULONGLONG fwLines = LineCount(fw) + 5ULL * fw.YRes;
  ULONGLONG qSize[kStageCount] = {};
  qSize[THREADID_DATAIN] = fwBpl * fwLines / (bYCC ? 2 : 1);
  DebugPrint(4, "qSizePerThread [THREADID_DATAIN] = %lu", static_cast<unsigned long>(qSize[THREADID_DATAIN]));
  // The data-in stage always runs; the others are chosen only in memory mode.
  bool used[kStageCount] = {true, false, false, false, false};
  if (!bUseDisk) {
    used[THREADID_YCC] = bYCC && !bYCCOutput;
    used[THREADID_PACK] = bit(m_Inquiry.AbilityEx5, 6) && is_color_mode(fw.ScanMode) && !bYCC;
    used[THREADID_RESIZE] = bScaled != FALSE;
    used[THREADID_RGB_2_YCC] = bYCCOutput && !bYCC;
  }
  // The colour-space stages convert nothing: refuse what they would do.
  if (used[THREADID_YCC] || used[THREADID_RGB_2_YCC]) {
    DebugPrint(3, "InitThread. YCC stages are not available, job refused");
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  if (used[THREADID_RESIZE]) {
    const ScanParam& ap = *m_pAPparam;
    qSize[THREADID_RESIZE] = static_cast<ULONGLONG>(BytesPerLine(ap)) * (LineCount(ap) + 5ULL * ap.YRes);
    DebugPrint(4, "qSizePerThread [THREADID_RESIZE] = %lu", static_cast<unsigned long>(qSize[THREADID_RESIZE]));
  }
  // Unused stages keep size 0, so the total covers only the stages chosen.
  ULONGLONG total = 0;
  for (ULONGLONG size : qSize) total += size;
  if (!bUseDisk) {
    DebugPrint(4, "TotalOfMemory we need for all threads = %lu", static_cast<unsigned long>(total));
    const ULONGLONG physical = cmddriver::TotalMemoryForBudget();
    const ULONGLONG budget = cmddriver::PageStoreBudget(physical);
    // This log shows the uncapped fifth of memory, unlike the budget itself.
    DebugPrint(4, "...pPlatform->GetTotalMemory = %lu", static_cast<unsigned long>(20 * (physical / 100)));
    DebugPrint(4, "...qPhyCanUse = %lu", static_cast<unsigned long>(budget));
    // Batch mode needs room for at least two pages of every stage; otherwise it falls back to the
    // single-page decision below.
    if (bBatchScan) {
      const DWORD pages = cmddriver::BatchPageCount(budget, total);
      if (pages == 0) {
        bBatchScan = FALSE;
        DebugPrint(4, " Memory not enough (%d * %lu > %lu)", 2, static_cast<unsigned long>(total),
                   static_cast<unsigned long>(budget));
      } else {
        DebugPrint(3, "...BatchScan ^^...");
        dwMaxPage = pages;
      }
    }
    // One page per ring when all stages fit in the budget, else disk mode.
    if (!bBatchScan) {
      DebugPrint(3, "...No batchScan !!...");
      if (total > budget) {
        DebugPrint(3, "Use disk, qTotalSizeOfAllThread > qPhyCanUse");
        bUseDisk = TRUE;
      } else {
        dwMaxPage = 1;
      }
    }
    DebugPrint(4, "InitThread.scanVar.dwMaxPage = %d", dwMaxPage);
  }
  // In disk mode the spool read converts while reading (layouts and a
  // scaled job's host conversions): only the data-in thread runs.
  if (bUseDisk) std::fill(used + 1, used + kStageCount, false);

  CPlatform* os = GetPlatform();
  DWORD error = 0;
  // Stages are set up in id order, so the nearest lower used stage, which becomes this stage's
  // input, already has its ring.
  for (WORD id = 0; id < kStageCount; ++id) {
    if (!used[id]) continue;
    if (!os->MyCreateMutex(&ThreadStateMutex[id], nullptr, &error, FALSE, nullptr) ||
        !os->MyCreateCond(&ThreadStateCondVar[id], nullptr, &error, FALSE, nullptr)) {
      gErrorCode = error != 0 ? error : kErrResource;
      return FALSE;
    }
    ThreadParam& param = m_ThreadParam[id];
    param.bUsed = TRUE;
    param.pScanner = this;
    param.wID = id;
    // A failed allocation turns the whole job to disk mode: the rings already built, data-in's
    // included, are freed, every state becomes exit, and later stages stay unused.
    if (!AllocateMemory(qSize[id], id)) {
      // Not enough memory for the rings: spool to disk with the data-in
      // thread alone, and read from it.
      DebugPrint(3, "InitThread. allocation failed, switch to disk");
      bUseDisk = TRUE;
      bBatchScan = FALSE;
      for (auto& state : ThreadState) state = THREADSTATE_EXIT;
      for (auto& set : m_BufferPageSet) set.reset();
      for (WORD other = 1; other < kStageCount; ++other) used[other] = false;
      break;
    }
    param.pOutBuf = m_BufferPageSet[id].get();
    for (int lower = id - 1; lower >= 0; --lower) {
      if (!used[lower]) continue;
      param.wSrcID = static_cast<WORD>(lower);
      param.pInBuf = m_BufferPageSet[lower].get();
      break;
    }
    // The pack stage takes its input's blocks instead of its own.
    if (id == THREADID_PACK && param.pInBuf != nullptr) ShareBlocks(*param.pOutBuf, *param.pInBuf);
  }
  // Clears stages left unused, including any set up before an allocation failure.
  for (WORD id = 1; id < kStageCount; ++id) {
    if (!used[id]) m_ThreadParam[id] = ThreadParam{};
  }
  ThreadParam& app = m_ThreadParam[THREADID_APREAD];
  app.wID = THREADID_APREAD;
  app.bUsed = TRUE;
  app.pScanner = this;
  app.wSrcID = THREADID_DATAIN;
  // The application side reads from the last used stage, data-in if no other stage runs.
  for (int id = kStageCount - 1; id >= 0; --id) {
    if (used[id]) {
      app.wSrcID = static_cast<WORD>(id);
      break;
    }
  }
  app.pInBuf = m_BufferPageSet[app.wSrcID].get();

  if (bUseDisk) {
    DebugPrint(3, "******* USE DISK ***********");
    bBatchScan = FALSE;
    ThreadState[THREADID_DATAIN] = THREADSTATE_AVAIL;
    DebugPrint(4, "ThreadState [THREADID_DATAIN] = TRUE");
    // Two spool files only for a single-pass duplex feeder scan; otherwise the front file serves
    // alone.
    const bool duplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
    for (int side = 0; side < (duplex ? 2 : 1); ++side) {
      // An anonymous file per job in the user's private temporary folder:
      // nothing else can open it, and it goes when the job closes it or the
      // process ends, however it ends.
      m_SpoolFile[side] = platform::File::create_temporary();
      if (!m_SpoolFile[side]) {
        DebugPrint(3, "********** InitThread. create Raw file error ******");
        gErrorCode = kErrResource;
        return FALSE;
      }
      m_SpoolWritten[side] = 0;
    }
    // Whole lines, so that the layout conversions and the flipped read never
    // cut a line. The spool buffer holds device lines; for a scaled job it
    // holds application lines, converted from a chunk of whole device lines
    // (at most the same limit) whose output leaves room for the resampler's
    // extra lines and the error diffusion's held line.
    DWORD chunkSize = 0;
    // Example: 3000 application bytes per line gives 262144 / 3000 = 87 lines, a buffer of 261000
    // bytes and 84 lines of chunk output; the chunk takes the device lines needed for those, at
    // most the limit's worth of device lines, and without resizing no more than 84.
    if (bScaled) {
      const ScaleVar& v = scaleVar;
      // Zero line sizes or a non-positive rate would divide by zero in the sizing below.
      if (v.dwSrcBytesPerLine == 0 || v.dwDesBytesPerLine == 0 || v.lYRate <= 0) {
        gErrorCode = kErrBadParameter;
        return FALSE;
      }
      // At least four lines, so a chunk's output is never zero lines even when one line exceeds
      // the limit.
      const DWORD lines = std::max<DWORD>(kSpoolBufferLimit / v.dwDesBytesPerLine, kScaledSpoolSpareLines + 1);
      const DWORD chunkOutput = lines - kScaledSpoolSpareLines;
      dwSpoolBufferSize = lines * v.dwDesBytesPerLine;
      DWORD chunkLines = std::min(m_Scaled.SourceLines(chunkOutput * v.dwDesBytesPerLine),
                                  std::max<DWORD>(kSpoolBufferLimit / v.dwSrcBytesPerLine, 1));
      if (!bResize) chunkLines = std::min(chunkLines, chunkOutput);
      chunkSize = chunkLines * v.dwSrcBytesPerLine;
    } else {
      // Example: 5000 bytes per line gives 262144 / 5000 = 52 lines, a 260000-byte buffer; the
      // chunk scratch stays empty here.
      const DWORD lineBytes = static_cast<DWORD>(std::max<ULONGLONG>(fwBpl, 1));
      dwSpoolBufferSize = std::max<DWORD>(kSpoolBufferLimit / lineBytes, 1) * lineBytes;
    }
    dwSpoolHeld = 0;
    dwSpoolReadOffset = 0;
    try {
      // A second side's buffers only when both sides are transferred.
      for (int side = 0; side < (bTransferBoth ? 2 : 1); ++side) {
        m_SpoolBuffer[side].resize(dwSpoolBufferSize);
        m_ChunkScratch[side].resize(chunkSize);
      }
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      return FALSE;
    }
    m_ThreadParam[THREADID_DATAIN].bUsed = TRUE;
    m_ThreadParam[THREADID_DATAIN].wID = THREADID_DATAIN;
    m_ThreadParam[THREADID_DATAIN].pScanner = this;
  }
  for (WORD id = 0; id < kThreadIdCount; ++id) {
    const ThreadParam& param = m_ThreadParam[id];
    if (!param.bUsed) continue;
    DebugPrint(6, "ThreadParam[%d].wID     = %d", id, param.wID);
    DebugPrint(6, "ThreadParam[%d].wSrcID  = %d", id, param.wSrcID);
    DebugPrint(6, "ThreadParam[%d].pOutBuf = 0x%p", id, static_cast<void*>(param.pOutBuf));
    DebugPrint(6, "ThreadParam[%d].pInBuf  = 0x%p", id, static_cast<void*>(param.pInBuf));
  }
  return TRUE;
}

namespace {

// A block of `size` bytes (none for size 0), read and write at its start.
std::unique_ptr<BufferPage> MakeBlock(ULONGLONG size) {
  auto block = std::make_unique<BufferPage>();
  block->dwBlockSize = static_cast<DWORD>(size);
  if (size != 0) {
    // Rings hold whole pages: memory the system can back with huge pages.
    block->memory = platform::LargeBuffer::allocate(static_cast<size_t>(size));
    // Failure is thrown so that AllocateMemory and AddNewBufferPage catch it in one place.
    if (!block->memory) throw std::bad_alloc();
  }
  // Read and write start at the block's first byte, and pEnd marks one past its last.
  block->pOffset = block->memory.data();
  block->pEnd = block->pOffset + size;
  block->pCurRead = block->pCurWrite = block->pOffset;
  return block;
}

// A cyclic ring of `count` blocks, owned by `set`; returns its first block.
BufferPage* MakeRing(BufferPageSet& set, DWORD count, ULONGLONG size) {
  // The set owns every block through its list; the ring links are plain pointers, and a count of 0
  // returns null.
  BufferPage* first = nullptr;
  BufferPage* last = nullptr;
  for (DWORD i = 0; i < count; ++i) {
    set.blocks.push_back(MakeBlock(size));
    BufferPage* block = set.blocks.back().get();
    if (first == nullptr) first = block;
    if (last != nullptr) last->pNext = block;
    last = block;
  }
  if (last != nullptr) last->pNext = first;
  return first;
}

// Puts a new block of W's size before W (making it the write block) or after it.
BufferPage* InsertBlock(BufferPageSet& set, BufferPage*& write, bool before) {
  // The predecessor is found by walking the ring once around. Inserting before leaves the writer's
  // current block after the new one; inserting after puts the new block next in line for the
  // writer.
  set.blocks.push_back(MakeBlock(write->dwBlockSize));
  BufferPage* block = set.blocks.back().get();
  if (before) {
    BufferPage* prev = write;
    while (prev->pNext != write) prev = prev->pNext;
    prev->pNext = block;
    block->pNext = write;
    write = block;
  } else {
    block->pNext = write->pNext;
    write->pNext = block;
  }
  return block;
}

}  // namespace

// Disk mode needs no rings. A batch ring starts with two blocks and may grow to dwMaxPage;
// otherwise it has dwMaxPage blocks, each qSize bytes. The stage's set is replaced only after
// everything succeeded.
BOOL CScanner::AllocateMemory(ULONGLONG qSize, WORD wID) {
  if (bUseDisk) return TRUE;
  DebugPrint(3, "CScanner::AllocateMemory [%d], blUseBatchScan=%d", wID, bBatchScan);
  DebugPrint(1, "...scanVar.dwMaxPage=%d, OnePageSize=%d", dwMaxPage, static_cast<DWORD>(qSize));
  const DWORD count = bBatchScan ? 2 : dwMaxPage;
  try {
    const ULONGLONG limit = g_ring_allocation_limit;
    // Refused like a failed allocation, through the same handler.
    if (limit != 0 && qSize > limit) throw std::bad_alloc();
    auto set = std::make_unique<BufferPageSet>();
    set->dwPageCount = count;
    set->pPageList = set->pCurReadPage = set->pCurWritePage = MakeRing(*set, count, qSize);
    // A rear ring only for single-pass duplex feeder scans, the same shape as the front.
    if (pFWparam->ScanMethod == kScanMethodFeederDuplex && !b3passDuplex) {
      set->pRearPageList = set->pRearCurReadPage = set->pRearCurWritePage = MakeRing(*set, count, qSize);
    }
    BufferPage* block = set->pPageList;
    for (DWORD i = 0; i < count; ++i, block = block->pNext) {
      DebugPrint(4, "...bs->pPageList[%d]        =0x%p", i, static_cast<void*>(block));
      DebugPrint(1, "...bs->pPageList[%d].pOffset=0x%p", i, static_cast<void*>(block->pOffset));
      DebugPrint(1, "...bs->pPageList[%d].pEnd   =0x%p", i, static_cast<void*>(block->pEnd));
      DebugPrint(4, "...bs->pPageList[%d].pNext  =0x%p", i, static_cast<void*>(block->pNext));
    }
    m_BufferPageSet[wID] = std::move(set);
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  DebugPrint(3, "CScanner::AllocateMemory out");
  return TRUE;
}

// Both rings grow at the same place, so dwPageCount stays the block count of each ring.
BOOL CScanner::AddNewBufferPage(BufferPageSet* bs) {
  DebugPrint(4, "AddNewBufferPage in");
  // An untouched write block gets the new block before it; a block already written into gets it
  // after.
  const bool before = bs->pCurWritePage->pCurWrite == bs->pCurWritePage->pOffset;
  try {
    BufferPage* block = InsertBlock(*bs, bs->pCurWritePage, before);
    DebugPrint(4, "AddNewBufferPage.new ps=0x%p, next=0x%p", static_cast<void*>(block),
               static_cast<void*>(block->pNext));
    if (bs->pRearCurWritePage != nullptr) {
      DebugPrint(4, "AddNewBufferPage. pRearCurWritePage->pOffset=0x%p",
                 static_cast<void*>(bs->pRearCurWritePage->pOffset));
      InsertBlock(*bs, bs->pRearCurWritePage, before);
    }
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
    return FALSE;
  }
  ++bs->dwPageCount;
  DebugPrint(4, "AddNewBufferPage out, dwPageCount = %d", bs->dwPageCount);
  return TRUE;
}

// Adds n to the block's atomic byte count, which the reading stage sees, and moves the position
// on; at the block's end the writer moves to the next block, starting at its first byte.
BYTE* CScanner::IncrementWritePointer(BYTE* position, DWORD n, WORD wID, BYTE rear) {
  BufferPageSet* set = m_BufferPageSet[wID].get();
  BufferPage*& write = rear ? set->pRearCurWritePage : set->pCurWritePage;
  BufferPage* block = write;
  block->dwByteLeft.fetch_add(n);
  position += n;
  if (position < block->pEnd) return position;
  // A batch front ring grows instead of moving into a block whose bytes are still unread, only up
  // to dwMaxPage blocks and only for blocks that own memory; the rear ring grows along with it.
  if (bBatchScan && !rear && block->pNext->dwByteLeft != 0 && block->dwBlockSize != 0 && set->dwPageCount < dwMaxPage) {
    DebugPrint(4, "....IncrementWritePointer. ADD NEW BUFFER!!");
    AddNewBufferPage(set);
    block = set->pCurWritePage;
  }
  write = block->pNext;
  write->pCurWrite = write->pOffset;
  return write->pCurWrite;
}

// Lets the device read go straight into the ring: returns the write position only when the current
// block has room for all n bytes; null in disk mode, for n 0, with no ring, or when the data would
// cross a block end.
BYTE* CScanner::StoreTarget(DWORD n, BYTE rear) {
  if (bUseDisk || n == 0) return nullptr;
  BufferPageSet* set = m_BufferPageSet[THREADID_DATAIN].get();
  BufferPage* block = set == nullptr ? nullptr : (rear ? set->pRearCurWritePage : set->pCurWritePage);
  if (block == nullptr || static_cast<DWORD>(block->pEnd - block->pCurWrite) < n) return nullptr;
  return block->pCurWrite;
}

// Returns FALSE when a disk write fails or the ring's write block has no room; in memory mode
// bytes before the failure stay stored.
BYTE CScanner::StoreImageData(const BYTE* data, DWORD n, BYTE rear) {
  if (bUseDisk) {
    // The file holds the device side's current page: each block goes after
    // the bytes written before it.
    const int side = rear ? 1 : 0;
    CPlatform* os = GetPlatform();
    DWORD error = 0;
    // The side's offset is advanced even when the write fails.
    os->MyLockMutex(&hSpoolMutex[side], &error, TRUE);
    const BOOL written = os->WriteToFile(m_SpoolFile[side], m_SpoolWritten[side], n, data);
    m_SpoolWritten[side] += n;
    os->MyUnlockMutex(&hSpoolMutex[side], &error);
    return static_cast<BYTE>(written);
  }
  BufferPageSet* set = m_BufferPageSet[THREADID_DATAIN].get();
  // A device block may span several ring blocks when the blocks are small.
  while (n != 0) {
    BufferPage* block = rear ? set->pRearCurWritePage : set->pCurWritePage;
    const DWORD room = static_cast<DWORD>(block->pEnd - block->pCurWrite);
    if (room == 0) return FALSE;
    const DWORD k = std::min(n, room);
    // Data read straight into the ring (StoreTarget) is in place already.
    if (data != block->pCurWrite) std::memcpy(block->pCurWrite, data, k);
    BYTE* next = IncrementWritePointer(block->pCurWrite, k, THREADID_DATAIN, rear);
    // Only a write block that did not change gets its position advanced; when the writer moved on,
    // the new block's position was already set.
    if ((rear ? set->pRearCurWritePage : set->pCurWritePage) == block) block->pCurWrite = next;
    DebugPrint(3, "%s ps->pCurWrite=0x%08x, ps->dwByteLeft=%lu", kStoreIndent,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(block->pCurWrite)),
               static_cast<unsigned long>(block->dwByteLeft.load()));
    data += k;
    n -= k;
  }
  return TRUE;
}

// The state changes and is signalled under the stage's mutex, so a waiter cannot miss it; progress
// is reported after unlocking.
void CScanner::SetThreadState(WORD wID, DWORD state) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MyLockMutex(&ThreadStateMutex[wID], &error, TRUE);
  ThreadState[wID] = state;
  os->MySignalCond(&ThreadStateCondVar[wID], &error);
  os->MyUnlockMutex(&ThreadStateMutex[wID], &error);
  NotifyProgress();
}

// Changes the state only if it is still `from`, and returns whether it did; progress is reported
// either way.
BOOL CScanner::SetThreadStateFrom(WORD wID, DWORD from, DWORD to) {
  CPlatform* os = GetPlatform();
  DWORD error = 0;
  os->MyLockMutex(&ThreadStateMutex[wID], &error, TRUE);
  const bool moved = ThreadState[wID] == from;
  if (moved) {
    ThreadState[wID] = to;
    os->MySignalCond(&ThreadStateCondVar[wID], &error);
  }
  os->MyUnlockMutex(&ThreadStateMutex[wID], &error);
  NotifyProgress();
  return moved;
}
