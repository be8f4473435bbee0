// Bilinear resampling of device lines to the application's geometry, in
// 10-bit fixed point, over the saved lines of the previous chunk followed by
// the new chunk.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cmddriver/debug_log.h"
#include "cmddriver/image_conversion.h"

namespace cmddriver {

namespace {

// The work buffer: the saved lines, then the chunk, addressed by byte
// position without joining them.
struct WorkBuffer {
  const BYTE* saved;
  int64_t saved_size;  // whole lines
  const BYTE* chunk;
  int64_t total;

  const BYTE* line(int64_t position) const {
    return position < saved_size ? saved + position : chunk + (position - saved_size);
  }
};

// One destination line from source rows a (top) and c (bottom). The first
// pixel uses fx0 as its fraction; fy is the line's vertical fraction. The
// sample right of the last source pixel repeats the edge.
template <DWORD Channels>
void resample_line(const BYTE* a, const BYTE* c, BYTE* out, const ResizeGeometry& g, int fx0, int fy) {
  const DWORD last = g.dwSrcPix - 1;
  for (DWORD x = 0; x < g.dwDesPix; ++x) {
    const uint64_t xx = uint64_t{x} * static_cast<uint64_t>(g.lXRate);
    const DWORD s = static_cast<DWORD>(std::min<uint64_t>(xx >> 10, last));
    const int fx = x == 0 ? fx0 : static_cast<int>(xx & 1023);
    const DWORD s1 = s < last ? s + 1 : s;
    for (DWORD k = 0; k < Channels; ++k) {
      const int A = a[s * Channels + k];
      const int B = a[s1 * Channels + k];
      const int C = c[s * Channels + k];
      const int E = c[s1 * Channels + k];
      const int top = ((A * (1024 - fx) + B * fx) >> 10) & 255;
      const int bottom = ((C * (1024 - fx) + E * fx) >> 10) & 255;
      out[x * Channels + k] = static_cast<BYTE>((top * (1024 - fy) + bottom * fy) >> 10);
    }
  }
}

}  // namespace

DWORD ResizeSavedSize(double dYRate, DWORD dwSrcBytesPerLine) {
  return static_cast<DWORD>(std::ceil(dYRate) * 2.0 * dwSrcBytesPerLine);
}

void BilinearResize(const BYTE* chunk, BYTE* destination, DWORD n, DWORD capacity, DWORD* count, bool rear,
                    const ResizeGeometry& geometry, const ResizeProgress& progress) {
  const char* side = rear ? "Rear" : "Front";
  *count = 0;
  DebugPrint(2, "%s BilinearResize, dwDesBufSize = %d, dwSrcCount = %d", side, capacity, n);
  const int64_t L = geometry.dwSrcBytesPerLine;
  const int64_t D = int64_t{geometry.dwDesPix} * geometry.dwChannels;
  if (L == 0 || D == 0 || (geometry.dwChannels != 1 && geometry.dwChannels != 3) || geometry.lYRate <= 0 || geometry.lXRate < 0 || geometry.dwSrcPix == 0 ||
      int64_t{geometry.dwSrcPix} * geometry.dwChannels > L) {
    return;
  }
  // Only whole saved lines count; the newest ones are at the buffer's end.
  const int64_t saved_size = progress.saved ? progress.dwSavedSize - progress.dwSavedSize % L : 0;
  const WorkBuffer work{progress.saved + (progress.dwSavedSize - saved_size), saved_size, chunk, saved_size + n};

  const int64_t rate = geometry.lYRate;
  const int64_t consumed = progress.dwSrcLineDone;
  const int64_t g = consumed + n / L;
  const int64_t done = progress.dwCurDesLine;
  const int64_t last = std::min({g * 1024 / rate, done + capacity / D, int64_t{geometry.dwDesLine}});
  const int64_t near_end = (4 * rate) >> 10;

  BYTE* out = destination;
  bool logged = false;
  for (int64_t y = done; y < last; ++y) {
    const int64_t yy = y * rate;
    const int64_t t = yy >> 10;
    int fy = static_cast<int>(yy & 1023);
    if (t >= g - 1 && int64_t{geometry.dwDesLine} - y > near_end) break;

    int64_t a = work.saved_size + (t - consumed) * L;
    while (a + L > work.total && a >= L) a -= L;  // past the end: one line higher
    if (a < 0) a = 0;
    if (a + L > work.total) break;  // not even one whole line to read
    int64_t c = a + L;
    if (c + L > work.total) {
      c = a;
      fy = 0;
      if (!logged) {
        DebugPrint(4, "%s BilinearResize, ** *des_y=%d** pointC = pointA = %d", side, static_cast<int>(y),
                   static_cast<int>(a));
        logged = true;
      }
    }
    // Both fractions 0 at the first pixel: both become 512 for that pixel,
    // and the line keeps fy 512.
    int fx0 = 0;
    if (fy == 0) {
      fy = 512;
      fx0 = 512;
    }
    if (geometry.dwChannels == 3) {
      resample_line<3>(work.line(a), work.line(c), out, geometry, fx0, fy);
    } else {
      resample_line<1>(work.line(a), work.line(c), out, geometry, fx0, fy);
    }
    out += D;
  }
  *count = static_cast<DWORD>(out - destination);
  DebugPrint(2, "%s BilinearResize, dwDesCount = %d", side, *count);
}

void SaveResizeLines(BYTE* saved, DWORD size, const BYTE* chunk, DWORD n) {
  if (n >= size) {
    std::memcpy(saved, chunk + (n - size), size);
    return;
  }
  std::memmove(saved, saved + n, size - n);
  std::memcpy(saved + (size - n), chunk, n);
}

}  // namespace cmddriver
