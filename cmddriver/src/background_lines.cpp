/*
 * Line-buffer helpers: repeat kept lines, resize lines by nearest neighbour, widen lines by
 * repeating their tail bytes, and average a line's middle pixels into a pad colour. The caller
 * owns and sizes every buffer; nothing here allocates.
 */
#include "cmddriver/background_lines.h"

#include <cstring>

namespace cmddriver {

void GatherLines(BYTE* destination, const BYTE* side, DWORD kept, DWORD bpl, DWORD count) {
  if (kept == 0) return;
  for (DWORD k = 0; k < count; ++k) {
    std::memcpy(destination + size_t{k} * bpl, side + size_t{k % kept} * bpl, bpl);
  }
}

void ResampleNearest(BYTE* destination, const BYTE* source, DWORD lines, DWORD ch, DWORD dstPix, DWORD srcPix) {
  if (dstPix == 0 || srcPix == 0) return;
  const size_t bytes = ch < 2 ? 1 : 3;
  const double ratio = static_cast<double>(srcPix) / dstPix;
  const size_t srcLine = size_t{ch} * srcPix;
  for (DWORD line = 0; line < lines; ++line) {
    const BYTE* in = source + line * srcLine;
    for (DWORD j = 0; j < dstPix; ++j) {
      // Example: srcPix 300 and dstPix 100 give ratio 3, so output pixel 2 takes source pixel 6.
      // The clamp below guards against rounding past the last pixel.
      DWORD pixel = static_cast<DWORD>(j * ratio);
      if (pixel > srcPix - 1) pixel = srcPix - 1;
      std::memcpy(destination, in + pixel * bytes, bytes);
      destination += bytes;
    }
  }
}

void WidenLines(BYTE* destination, const BYTE* source, DWORD lines, DWORD srcBPL, DWORD dstBPL) {
  if (srcBPL == 0 || dstBPL < srcBPL) return;
  const DWORD extra = dstBPL - srcBPL;
  // The first added byte: the start of the line's last `extra` bytes, taken
  // cyclically when the line is shorter than that.
  const DWORD first = (srcBPL - extra % srcBPL) % srcBPL;
  for (DWORD line = 0; line < lines; ++line) {
    const BYTE* in = source + size_t{line} * srcBPL;
    BYTE* out = destination + size_t{line} * dstBPL;
    std::memmove(out, in, srcBPL);
    for (DWORD i = 0; i < extra; ++i) out[srcBPL + i] = in[(first + i) % srcBPL];
  }
}

BOOL LinePadValue(const BYTE* line, DWORD pixels, bool colour, BYTE (&rgb)[3]) {
  if (pixels == 0) return FALSE;
  const DWORD from = pixels / 8;
  const DWORD to = pixels - pixels / 8;
  // The outer eighth on each side is skipped. Example: 16 pixels average pixels 2 to 13, so the
  // divisor is 12. With 1 pixel, the divisor is still 1.
  const DWORD divisor = to - from;
  const DWORD width = colour ? 3 : 1;
  DWORD sums[3] = {};
  for (DWORD p = from; p < to; ++p) {
    for (DWORD c = 0; c < width; ++c) sums[c] += line[size_t{p} * width + c];
  }
  // For grey, all three outputs take the single channel's average.
  for (DWORD c = 0; c < 3; ++c) rgb[c] = static_cast<BYTE>(sums[colour ? c : 0] / divisor);
  return TRUE;
}

}  // namespace cmddriver
