// The start of a scan job on the scanner's side: the job's stages and the
// sizes of their pages, the page store built for them, the threads, and the
// spool buffers of the application's read in disk mode. The writer's side
// of the store as the scanner's readers reach it.
#include <algorithm>
#include <new>

#include "cmddriver/bits.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/scanner.h"

namespace {

using cmddriver::bit;

constexpr DWORD kSpoolBufferLimit = 0x40000;
// Application lines of a scaled job's spool buffer beyond one chunk's
// output: two for the resampler, one for the error diffusion's held line.
constexpr DWORD kScaledSpoolSpareLines = 3;

}  // namespace

BOOL CScanner::CreateThreadAndEvent() {
  DebugPrint(4, "CScanner::CreateThreadAndEvent");
  if (!InitThread()) return FALSE;
  // The data-in thread reads ahead in a batch job (its rings grow), else
  // page by page.
  auto dataIn = [this] {
    if (bBatchScan) {
      BatchScanProc();
    } else {
      MultiThreadProc();
    }
  };
  if (m_Stages.Launch(StageJob(), dataIn)) return TRUE;
  DebugPrint(1, "**** CScanner::CreateThreadAndEvent has Error ****");
  return FALSE;
}

cmddriver::Stages::Job CScanner::StageJob() {
  const ScanParam& fw = *pFWparam;
  cmddriver::Stages::Job job;
  job.params = m_ThreadParam;
  job.store = &m_Store;
  job.cancel = &bCancel;
  job.ioPage = &dwIOPage;
  job.scaled = &m_Scaled;
  job.scale = &scaleVar;
  job.sides = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex ? 2 : 1;
  job.batch = bBatchScan != FALSE;
  job.continueOnMultifeed = (m_pAPparam->ExtScanParam & kExtScanContinueOnMultifeed) != 0;
  job.deviceLineBytes = BytesPerLine(fw);
  job.devicePixels = fw.PixelNum;
  job.deviceBitsPerPixel = fw.BitsPerPixel;
  return job;
}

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

BOOL CScanner::InitThread() {
  DebugPrint(3, "CScanner::InitThread");
  bBackground = FALSE;
  m_Scaled.Start(ScaledSetup());
  ScanParam& fw = *pFWparam;
  if (bADFScan && m_Tuning[1].Dtq == 0) {
    // The tuning lines are kept big-endian, as they go to the device.
    const WORD lines = static_cast<WORD>(cmddriver::load_be(m_Tuning[1].Value, 2));
    if (lines != 0) {
      const DWORD length = LengthOf(fw) > lines / 2u ? LengthOf(fw) - lines / 2u : 0;
      fw.Length = static_cast<WORD>(length);
      fw.HiWordLength = static_cast<WORD>(length >> 16);
      fw.LineNum = static_cast<WORD>(fw.YRes * static_cast<double>(fw.Length) / 300.0);
      DebugPrint(3, "Start_Scan. shorten overscan, FWlineNum = %d", fw.LineNum);
    }
  }
  if (bADFScan) DecideBackground();
  for (ThreadParam& param : m_ThreadParam) param = ThreadParam{};
  if (!m_Store.MakeHeaders()) return FALSE;

  // Per-thread sizes with five inches of margin.
  const ULONGLONG fwBpl = BytesPerLine(fw);
  const ULONGLONG fwLines = LineCount(fw) + 5ULL * fw.YRes;
  cmddriver::PageStore::Request request;
  request.duplex = fw.ScanMethod == kScanMethodFeederDuplex && !b3passDuplex;
  request.pageBytes[THREADID_DATAIN] = fwBpl * fwLines / (bYCC ? 2 : 1);
  DebugPrint(4, "qSizePerThread [THREADID_DATAIN] = %lu",
             static_cast<unsigned long>(request.pageBytes[THREADID_DATAIN]));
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
    request.pageBytes[THREADID_RESIZE] = static_cast<ULONGLONG>(BytesPerLine(ap)) * (LineCount(ap) + 5ULL * ap.YRes);
    DebugPrint(4, "qSizePerThread [THREADID_RESIZE] = %lu",
               static_cast<unsigned long>(request.pageBytes[THREADID_RESIZE]));
  }
  if (!m_Store.Reserve(request, used, bBatchScan)) return FALSE;

  for (WORD id = 0; id < kStageCount; ++id) {
    if (!used[id]) continue;
    if (!m_Stages.Prepare(id)) return FALSE;
    ThreadParam& param = m_ThreadParam[id];
    param.bUsed = TRUE;
    param.pScanner = this;
    param.wID = id;
    param.pOutBuf = m_BufferPageSet[id].get();
    for (int lower = id - 1; lower >= 0; --lower) {
      if (!used[lower]) continue;
      param.wSrcID = static_cast<WORD>(lower);
      param.pInBuf = m_BufferPageSet[lower].get();
      break;
    }
  }
  ThreadParam& app = m_ThreadParam[THREADID_APREAD];
  app.wID = THREADID_APREAD;
  app.bUsed = TRUE;
  app.pScanner = this;
  app.wSrcID = THREADID_DATAIN;
  for (int id = kStageCount - 1; id >= 0; --id) {
    if (used[id]) {
      app.wSrcID = static_cast<WORD>(id);
      break;
    }
  }
  app.pInBuf = m_BufferPageSet[app.wSrcID].get();

  if (bUseDisk) {
    ThreadState[THREADID_DATAIN] = THREADSTATE_AVAIL;
    DebugPrint(4, "ThreadState [THREADID_DATAIN] = TRUE");
    // Whole lines, so that the layout conversions and the flipped read never
    // cut a line. The spool buffer holds device lines; for a scaled job it
    // holds application lines, converted from a chunk of whole device lines
    // (at most the same limit) whose output leaves room for the resampler's
    // extra lines and the error diffusion's held line.
    DWORD chunkSize = 0;
    if (bScaled) {
      const ScaleVar& v = scaleVar;
      if (v.dwSrcBytesPerLine == 0 || v.dwDesBytesPerLine == 0 || v.lYRate <= 0) {
        gErrorCode = kErrBadParameter;
        return FALSE;
      }
      const DWORD lines = std::max<DWORD>(kSpoolBufferLimit / v.dwDesBytesPerLine, kScaledSpoolSpareLines + 1);
      const DWORD chunkOutput = lines - kScaledSpoolSpareLines;
      dwSpoolBufferSize = lines * v.dwDesBytesPerLine;
      DWORD chunkLines = std::min(m_Scaled.SourceLines(chunkOutput * v.dwDesBytesPerLine),
                                  std::max<DWORD>(kSpoolBufferLimit / v.dwSrcBytesPerLine, 1));
      if (!bResize) chunkLines = std::min(chunkLines, chunkOutput);
      chunkSize = chunkLines * v.dwSrcBytesPerLine;
    } else {
      const DWORD lineBytes = static_cast<DWORD>(std::max<ULONGLONG>(fwBpl, 1));
      dwSpoolBufferSize = std::max<DWORD>(kSpoolBufferLimit / lineBytes, 1) * lineBytes;
    }
    dwSpoolHeld = 0;
    dwSpoolReadOffset = 0;
    try {
      for (int side = 0; side < (bTransferBoth ? 2 : 1); ++side) {
        m_SpoolBuffer[side].resize(dwSpoolBufferSize);
        m_ChunkScratch[side].resize(chunkSize);
      }
    } catch (const std::bad_alloc&) {
      gErrorCode = kErrNoMemory;
      return FALSE;
    }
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

BOOL CScanner::AddNewBufferPage(BufferPageSet* bs) { return m_Store.AddBlock(bs); }

BYTE* CScanner::StoreTarget(DWORD n, BYTE rear) { return m_Store.WriteTarget(n, rear); }

BYTE CScanner::StoreImageData(const BYTE* data, DWORD n, BYTE rear) {
  return static_cast<BYTE>(m_Store.Store(data, n, rear));
}

void CScanner::DecideBackground() {
  ScanParam& fw = *pFWparam;
  if (!is_one_bit_mode(fw.ScanMode) && !bHostLineart && !bHostHalftone && !bJPEGColor && dwIOPage == 0) {
    const bool ability = bit(m_Inquiry.AbilityEx6, 2) || bit(m_Inquiry.ScannerType, 1);
    bBackground = bParamChanged && ability ? TRUE : FALSE;
    if (bBackground && fw.BGline == 0) fw.BGline = 1;
  }
  if (!bBackground && m_pAPparam != nullptr && m_pAPparam->BGline > 0) {
    // No page reads a background for this job: a waiting
    // Get_Background_Raster answers from what is kept.
    DWORD error = 0;
    GetPlatform()->MySignalCond(&BGCond(), &error);
  }
  DebugPrint(1, "DoDriverJob.scanVar.bBackground = %d", bBackground);
}
