// The host conversions of a scaled job: see cmddriver/job/scaled_conversion.h.
#include "cmddriver/job/scaled_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "cmddriver/error_codes.h"

namespace cmddriver {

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

DWORD ScaledConversion::SourceLines(DWORD room) const {
  const ScaleVar& v = *setup_.scale;
  if (v.dwDesBytesPerLine == 0 || v.lYRate <= 0) return 0;
  const ULONGLONG afford = static_cast<ULONGLONG>(room / v.dwDesBytesPerLine) * static_cast<ULONGLONG>(v.lYRate) / 1024;
  return afford != 0 ? static_cast<DWORD>(afford) : static_cast<DWORD>(std::ceil(v.dYRate));
}

DWORD ScaledConversion::LinesToConvert(DWORD lines, DWORD room, int side) const {
  if (setup_.resize) return lines;
  const ScaleVar& v = *setup_.scale;
  const DWORD desLeft = v.dwDesLine > v.dwCurDesLine[side] ? v.dwDesLine - v.dwCurDesLine[side] : 0;
  return std::min({lines, room / v.dwDesBytesPerLine, desLeft});
}

DWORD ScaledConversion::Convert(BYTE* source, DWORD lines, BYTE* target, DWORD room, int side, DWORD* error) {
  return Step(source, lines, target, room, side, setup_.scale->dwDesLine, error);
}

DWORD ScaledConversion::Step(BYTE* source, DWORD lines, BYTE* target, DWORD room, int side, DWORD lastLine,
                             DWORD* error) {
  const Setup& c = setup_;
  ScaleVar& v = *c.scale;
  const DWORD srcBpl = v.dwSrcBytesPerLine;
  const DWORD desBpl = v.dwDesBytesPerLine;
  const DWORD whole = lines * srcBpl;
  const bool oneBit = c.lineart || c.halftone;
  const bool converts = c.dropout || oneBit;
  const DWORD samplesPerLine = v.dwDesPix * v.dwChannels;

  // Resampling (or the source lines themselves).
  BYTE* data = source;
  DWORD produced = whole;
  DWORD fed = lines;  // destination lines made from these source lines
  if (c.resize) {
    const ULONGLONG reached = (static_cast<ULONGLONG>(lines) + v.dwSrcLineDone[side]) * 1024 / v.lYRate;
    const ULONGLONG gap = reached > v.dwCurDesLine[side] ? reached - v.dwCurDesLine[side] : 0;
    DWORD capacity = static_cast<DWORD>(std::min<ULONGLONG>(std::max<ULONGLONG>(gap, 1) * desBpl, room));
    if (oneBit) capacity *= 8;
    if (c.dropout) capacity *= 3;
    BYTE* resampled = converts ? scratch_of(scratch_[side][0], capacity) : target;
    if (resampled == nullptr) {
      *error = kErrNoMemory;
      return 0;
    }
    const ResizeGeometry geometry{v.lXRate, v.lYRate, v.dwSrcPix, v.dwDesPix, lastLine, srcBpl, v.dwChannels};
    std::vector<BYTE>& saved = c.resizeLines[side];
    const ResizeProgress progress{v.dwSrcLineDone[side], v.dwCurDesLine[side], saved.data(),
                                  static_cast<DWORD>(saved.size())};
    BilinearResize(source, resampled, whole, capacity, &produced, side != 0, geometry, progress, columns_[side]);
    if (!saved.empty() && whole != 0) SaveResizeLines(saved.data(), static_cast<DWORD>(saved.size()), source, whole);
    data = resampled;
    fed = samplesPerLine != 0 ? produced / samplesPerLine : 0;
  } else if (!converts) {
    // Scaled in its line count only: the lines go on as they are.
    std::memcpy(target, source, whole);
  }

  // Dropout: one channel of the colour samples.
  if (c.dropout && produced != 0) {
    BYTE* grey = oneBit ? scratch_of(scratch_[side][1], produced / 3) : target;
    if (grey == nullptr) {
      *error = kErrNoMemory;
      return 0;
    }
    ColorToGray(data, grey, produced, DropoutChannel(c.colorFilter));
    data = grey;
    produced /= 3;
  }

  // Line art or halftone from the grey samples. The software gamma maps the
  // grey samples here, as the one-bit output leaves the read nothing to map;
  // grey and colour output is mapped by the read alone.
  if (oneBit && produced != 0) {
    const DWORD w = v.dwDesPix;
    if (c.gamma != nullptr) {
      // The samples are this conversion's own (scratch, or consumed source bytes).
      c.gamma->ApplyGamma(data, produced, side != 0, 2, c.colorFilter);
    }
    const DWORD greyLines = produced / w;
    if (c.lineart) {
      GrayToLineart(data, target, produced, w);
      produced = greyLines * LineartBytesPerLine(w);
    } else if (c.ditherMatrix) {
      OrderedDither(data, target, produced, w, *c.ditherMatrix, halftoneLine_[side]);
      produced = greyLines * LineartBytesPerLine(w);
    } else {
      produced = diffusion_[side].ErrorDiffusion(data, target, produced);
    }
  }

  v.dwCurDesLine[side] += fed;
  v.dwSrcLineDone[side] += lines;
  return produced;
}

DWORD ScaledConversion::Flush(int side, BYTE* target, DWORD room, DWORD* error) {
  DWORD written = 0;
  const ScaleVar& v = *setup_.scale;
  if (setup_.resize && setup_.resizeLines != nullptr && !setup_.resizeLines[side].empty() && v.lYRate > 0) {
    // The resampler holds back the lines that need the source line below
    // the last one it has; the page has no such line, so they are made from
    // the saved lines now (the last source line standing for the one below).
    const ULONGLONG reached = ULONGLONG{v.dwSrcLineDone[side]} * 1024 / static_cast<ULONGLONG>(v.lYRate);
    const auto last = static_cast<DWORD>(std::min<ULONGLONG>(reached, v.dwDesLine));
    if (last > v.dwCurDesLine[side]) written = Step(nullptr, 0, target, room, side, last, error);
    if (*error != 0) return 0;
  }
  ErrorDiffusionState& diffusion = diffusion_[side];
  if (!diffusion.holds_line() || room - written < LineartBytesPerLine(diffusion.width())) return written;
  return written + diffusion.Flush(target + written);
}

void ScaledConversion::ResetSide(int side) {
  ScaleVar& v = *setup_.scale;
  diffusion_[side].Reset(v.dwDesPix);
  halftoneLine_[side] = 0;
  v.dwSrcLineDone[side] = 0;
  v.dwCurDesLine[side] = 0;
}

}  // namespace cmddriver
