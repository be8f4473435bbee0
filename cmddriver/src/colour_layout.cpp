// Colour layout conversions, channel extraction, padding removal and the
// YCbCr 4:2:0 group.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "cmddriver/debug_log.h"
#include "cmddriver/image_conversion.h"

namespace cmddriver {

namespace {

bool overlaps(const BYTE* a, const BYTE* b, size_t bytes) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bytes && y < x + bytes;
}

// Runs `convert(in, out)` on each of the n / line whole lines; a line that
// overlaps its destination is first copied into the scratch line.
template <typename Convert>
DWORD per_line(const BYTE* source, BYTE* destination, size_t n, size_t line, std::vector<BYTE>& scratch,
               Convert convert) {
  if (line == 0) return 0;
  const size_t lines = n / line;
  if (lines == 0) return 0;
  const bool in_place = overlaps(source, destination, lines * line);
  if (in_place && scratch.size() < line) {
    try {
      scratch.resize(line);
    } catch (const std::bad_alloc&) {
      return 152;
    }
  }
  for (size_t l = 0; l < lines; ++l) {
    const BYTE* in = source + l * line;
    BYTE* out = destination + l * line;
    if (in_place) {
      std::memcpy(scratch.data(), in, line);
      in = scratch.data();
    }
    convert(in, out);
  }
  return 0;
}

// Sample = 1 or 2 bytes. Planes of `pixels` samples to interleaved triples.
template <size_t Sample>
void planes_to_pixels(const BYTE* in, BYTE* out, size_t pixels) {
  const BYTE* r = in;
  const BYTE* g = in + pixels * Sample;
  const BYTE* b = in + 2 * pixels * Sample;
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(out + 3 * Sample * p, r + Sample * p, Sample);
    std::memcpy(out + 3 * Sample * p + Sample, g + Sample * p, Sample);
    std::memcpy(out + 3 * Sample * p + 2 * Sample, b + Sample * p, Sample);
  }
}

template <size_t Sample>
void pixels_to_planes(const BYTE* in, BYTE* out, size_t pixels) {
  BYTE* r = out;
  BYTE* g = out + pixels * Sample;
  BYTE* b = out + 2 * pixels * Sample;
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(r + Sample * p, in + 3 * Sample * p, Sample);
    std::memcpy(g + Sample * p, in + 3 * Sample * p + Sample, Sample);
    std::memcpy(b + Sample * p, in + 3 * Sample * p + 2 * Sample, Sample);
  }
}

DWORD discard(const char* name, const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D, bool keep_last) {
  DebugPrint(7, "  =>%s, dwSrcBufSize = %d, dwSrcBytesPerLine=%d, dwDesBytesPerLine=%d", name, n, S, D);
  if (S == 0) return 0;
  if (D > S) D = S;
  DWORD written = 0;
  for (DWORD pos = 0; pos < n; pos += S) {
    const DWORD left = n - pos;
    if (left < D) {
      DebugPrint(5, "  %s. BUFFER NOT ALIGNED!!", name);
      std::memmove(destination + written, source + pos, left);
      written += left;
      break;
    }
    // A partial last line keeps D bytes that lie inside it.
    const DWORD from = keep_last ? std::min(S, left) - D : 0;
    std::memmove(destination + written, source + pos + from, D);
    written += D;
  }
  return written;
}

}  // namespace

DWORD LineToPixelRGB(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch) {
  return per_line(source, destination, n, size_t{3} * w, scratch,
                  [w](const BYTE* in, BYTE* out) { planes_to_pixels<1>(in, out, w); });
}

DWORD PixelToLineRGB(const BYTE* source, BYTE* destination, DWORD n, DWORD L, std::vector<BYTE>& scratch) {
  const size_t pixels = L / 3;
  return per_line(source, destination, n, L, scratch,
                  [pixels](const BYTE* in, BYTE* out) { pixels_to_planes<1>(in, out, pixels); });
}

DWORD LineToPixelRGB16(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch) {
  return per_line(source, destination, n, size_t{6} * w, scratch,
                  [w](const BYTE* in, BYTE* out) { planes_to_pixels<2>(in, out, w); });
}

DWORD PixelToLineRGB16(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch) {
  return per_line(source, destination, n, size_t{6} * w, scratch,
                  [w](const BYTE* in, BYTE* out) { pixels_to_planes<2>(in, out, w); });
}

void ColorToGray(const BYTE* source, BYTE* destination, DWORD n, DWORD k) {
  const BYTE* in = source + (k > 2 ? 2 : k);
  const DWORD pixels = n / 3;
  for (DWORD i = 0; i < pixels; ++i) destination[i] = in[3 * i];
}

DWORD DropoutChannel(BYTE ColorFilter) { return ColorFilter >= 1 && ColorFilter <= 3 ? ColorFilter - 1u : 1u; }

DWORD DiscardLeft(const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D) {
  return discard("DiscardLeft", source, destination, n, S, D, true);
}

DWORD DiscardRight(const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D) {
  return discard("DiscardRight", source, destination, n, S, D, false);
}

YccCoefficients YccCoefficientsFromMatrix(const double (&luminance_row)[3]) {
  return {static_cast<int>(luminance_row[0] * 1024), static_cast<int>(luminance_row[1] * 1024),
          static_cast<int>(luminance_row[2] * 1024)};
}

void RGBToYCC420(const BYTE* source, BYTE* destination, DWORD n, DWORD w, const YccCoefficients& k) {
  const size_t line = size_t{3} * w;
  if (line == 0) return;
  const size_t pairs = n / (2 * line);
  const int cr_divisor = 2048 - 2 * k.Kr;
  const int cb_divisor = 2048 - 2 * k.Kb;
  BYTE* out = destination;
  for (size_t pair = 0; pair < pairs; ++pair) {
    const BYTE* rows[2] = {source + 2 * pair * line, source + 2 * pair * line + line};
    for (size_t x = 0; x + 1 < w; x += 2) {
      int cr = 0;
      int cb = 0;
      for (int i = 0; i < 4; ++i) {
        const BYTE* p = rows[i / 2] + 3 * (x + i % 2);
        const int y = (k.Kr * p[0] + k.Kg * p[1] + k.Kb * p[2]) >> 10;
        out[i] = static_cast<BYTE>(y);
        cr += (p[0] - y) * 1024 / cr_divisor;
        cb += (p[2] - y) * 1024 / cb_divisor;
      }
      out[4] = static_cast<BYTE>(cr / 4 + 127);
      out[5] = static_cast<BYTE>(cb / 4 + 127);
      out += 6;
    }
  }
}

}  // namespace cmddriver
