// The host conversions of a scaled job, one chunk of whole device lines of
// one side at a time: resampling to the application's size, the channel a
// dropout scan keeps, and line art or halftone. The resize stage runs them
// on its rings in memory mode and the spool read on its chunks in disk mode,
// so both modes give the same image. Each side keeps its own state (the
// resampler's tables and saved lines, the intermediate samples, the halftone
// line counter, the error diffusion with its held line) and its line counts
// in scaleVar.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "cmddriver/driver_state.h"
#include "cmddriver/image_conversion.h"
#include "cmddriver/scanner.h"

namespace {

// A scratch buffer of at least `size` bytes, grown once per job; null when
// it cannot grow.
BYTE* scratch_of(std::vector<BYTE>& buffer, size_t size) {
  if (buffer.size() < size) {
    try {
      buffer.resize(size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return buffer.data();
}

}  // namespace

DWORD CScanner::ScaledSourceLines(DWORD room) const {
  const ScaleVar& v = scaleVar;
  if (v.dwDesBytesPerLine == 0 || v.lYRate <= 0) return 0;
  const ULONGLONG afford = static_cast<ULONGLONG>(room / v.dwDesBytesPerLine) * static_cast<ULONGLONG>(v.lYRate) / 1024;
  return afford != 0 ? static_cast<DWORD>(afford) : static_cast<DWORD>(std::ceil(v.dYRate));
}

DWORD CScanner::ScaledLinesToConvert(DWORD lines, DWORD room, int side) const {
  if (bResize) return lines;
  const ScaleVar& v = scaleVar;
  const DWORD desLeft = v.dwDesLine > v.dwCurDesLine[side] ? v.dwDesLine - v.dwCurDesLine[side] : 0;
  return std::min({lines, room / v.dwDesBytesPerLine, desLeft});
}

DWORD CScanner::ConvertScaledLines(BYTE* source, DWORD lines, BYTE* target, DWORD room, int side, DWORD* error) {
  const ScanParam& ap = *m_pAPparam;
  ScaleVar& v = scaleVar;
  const DWORD srcBpl = v.dwSrcBytesPerLine;
  const DWORD desBpl = v.dwDesBytesPerLine;
  const DWORD whole = lines * srcBpl;
  const bool oneBit = bHostLineart || bHostHalftone;
  const bool converts = bHostDropout || oneBit;
  const DWORD samplesPerLine = v.dwDesPix * v.dwChannels;

  // Resampling (or the source lines themselves).
  BYTE* data = source;
  DWORD produced = whole;
  DWORD fed = lines;  // destination lines made from these source lines
  if (bResize) {
    const ULONGLONG reached = (static_cast<ULONGLONG>(lines) + v.dwSrcLineDone[side]) * 1024 / v.lYRate;
    const ULONGLONG gap = reached > v.dwCurDesLine[side] ? reached - v.dwCurDesLine[side] : 0;
    DWORD capacity = static_cast<DWORD>(std::min<ULONGLONG>(std::max<ULONGLONG>(gap, 1) * desBpl, room));
    if (oneBit) capacity *= 8;
    if (bHostDropout) capacity *= 3;
    BYTE* resampled = converts ? scratch_of(m_ScaledScratch[side][0], capacity) : target;
    if (resampled == nullptr) {
      *error = kErrNoMemory;
      return 0;
    }
    const cmddriver::ResizeGeometry geometry{v.lXRate,    v.lYRate, v.dwSrcPix,  v.dwDesPix,
                                             v.dwDesLine, srcBpl,   v.dwChannels};
    std::vector<BYTE>& saved = m_ResizeLines[side];
    const cmddriver::ResizeProgress progress{v.dwSrcLineDone[side], v.dwCurDesLine[side], saved.data(),
                                             static_cast<DWORD>(saved.size())};
    cmddriver::BilinearResize(source, resampled, whole, capacity, &produced, side != 0, geometry, progress,
                              m_ResizeColumns[side]);
    if (!saved.empty()) cmddriver::SaveResizeLines(saved.data(), static_cast<DWORD>(saved.size()), source, whole);
    data = resampled;
    fed = samplesPerLine != 0 ? produced / samplesPerLine : 0;
  } else if (!converts) {
    // Scaled in its line count only: the lines go on as they are.
    std::memcpy(target, source, whole);
  }

  // Dropout: one channel of the colour samples.
  if (bHostDropout && produced != 0) {
    BYTE* grey = oneBit ? scratch_of(m_ScaledScratch[side][1], produced / 3) : target;
    if (grey == nullptr) {
      *error = kErrNoMemory;
      return 0;
    }
    cmddriver::ColorToGray(data, grey, produced, cmddriver::DropoutChannel(ap.ColorFilter));
    data = grey;
    produced /= 3;
  }

  // Line art or halftone from the grey samples. The software gamma maps the
  // grey samples here, as the one-bit output leaves the read nothing to map;
  // grey and colour output is mapped by the read alone.
  if (oneBit && produced != 0) {
    const DWORD w = v.dwDesPix;
    if (m_Quirks.bDriverDoGamma) {
      // The samples are this conversion's own (scratch, or consumed source bytes).
      m_Gamma.ApplyGamma(data, produced, side != 0, 2, ap.ColorFilter);
    }
    const DWORD greyLines = produced / w;
    if (bHostLineart) {
      cmddriver::GrayToLineart(data, target, produced, w);
      produced = greyLines * cmddriver::LineartBytesPerLine(w);
    } else if (ap.HTPatternNo != 0 && ap.HTPatternNo <= m_Inquiry.HalftoneNum) {
      const DWORD matrix =
          cmddriver::DitherMatrixIndex(m_Inquiry.HalftoneIndex, sizeof(m_Inquiry.HalftoneIndex), ap.HTPatternNo);
      cmddriver::OrderedDither(data, target, produced, w, matrix, m_ScaledHalftoneLine[side]);
      produced = greyLines * cmddriver::LineartBytesPerLine(w);
    } else {
      produced = m_ScaledDiffusion[side].ErrorDiffusion(data, target, produced);
    }
  }

  v.dwCurDesLine[side] += fed;
  v.dwSrcLineDone[side] += lines;
  return produced;
}

DWORD CScanner::FlushScaledSide(int side, BYTE* target, DWORD room) {
  cmddriver::ErrorDiffusionState& diffusion = m_ScaledDiffusion[side];
  if (!diffusion.holds_line() || room < cmddriver::LineartBytesPerLine(diffusion.width())) return 0;
  return diffusion.Flush(target);
}

void CScanner::ResetScaledSide(int side) {
  m_ScaledDiffusion[side].Reset(scaleVar.dwDesPix);
  m_ScaledHalftoneLine[side] = 0;
  scaleVar.dwSrcLineDone[side] = 0;
  scaleVar.dwCurDesLine[side] = 0;
}
