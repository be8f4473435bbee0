// Colour layout conversions, channel extraction, padding removal and the
// YCbCr 4:2:0 group.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cmddriver/debug_log.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/image_conversion.h"

namespace cmddriver {

namespace {

// Two half-open byte ranges [a, a+bytes) and [b, b+bytes) intersect exactly when each one starts
// before the other ends; equal pointers count as overlapping.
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
  // A zero line length or fewer bytes than one line converts nothing and reports success; trailing
  // bytes past the last whole line are left alone, so n = 10 with line = 3 converts 3 lines and
  // ignores 1 byte.
  if (line == 0) return 0;
  const size_t lines = n / line;
  if (lines == 0) return 0;
  const bool in_place = overlaps(source, destination, lines * line);
  // The scratch buffer only grows and is kept by the caller, so later calls with the same line
  // length allocate nothing.
  if (in_place && scratch.size() < line) {
    try {
      scratch.resize(line);
    } catch (const std::bad_alloc&) {
      return kErrNoMemory;
    }
  }
  for (size_t l = 0; l < lines; ++l) {
    const BYTE* in = source + l * line;
    BYTE* out = destination + l * line;
    if (in_place) {
      // Copying first means convert never reads bytes that its own writes to the shared line have
      // already replaced.
      std::memcpy(scratch.data(), in, line);
      in = scratch.data();
    }
    convert(in, out);
  }
  return 0;
}

// Sample = 1 or 2 bytes: interleaved triples to planes `stride` samples apart.
template <size_t Sample>
void pixels_to_planes_scalar(const BYTE* in, BYTE* out, size_t pixels, size_t stride) {
  // The three output planes sit back to back, each `stride` samples long; the caller passes offset
  // pointers with the full plane length as stride, so a tail starting mid-line still lands in the
  // right plane.
  BYTE* r = out;
  BYTE* g = out + stride * Sample;
  BYTE* b = out + 2 * stride * Sample;
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(r + Sample * p, in + 3 * Sample * p, Sample);
    std::memcpy(g + Sample * p, in + 3 * Sample * p + Sample, Sample);
    std::memcpy(b + Sample * p, in + 3 * Sample * p + 2 * Sample, Sample);
  }
}

#if defined(__x86_64__)
// Byte shuffles between three planes of 16 samples and 48 interleaved bytes
// (samples of Sample bytes). kInterleave[o][ch]: bytes of plane ch that land in
// output block o; kDeinterleave[ch][i]: bytes of input block i that belong to
// plane ch. Entries of 0x80 give 0.
template <size_t Sample>
struct Shuffles {
  alignas(16) BYTE interleave[3][3][16];
  alignas(16) BYTE deinterleave[3][3][16];
  // Every entry starts at 0x80, so each mask zeroes all bytes except those from its own plane or
  // block, and ORing the three shuffled vectors yields the whole result.
  constexpr Shuffles() : interleave{}, deinterleave{} {
    for (size_t block = 0; block < 3; ++block) {
      for (size_t ch = 0; ch < 3; ++ch) {
        for (size_t k = 0; k < 16; ++k) {
          interleave[block][ch][k] = 0x80;
          deinterleave[ch][block][k] = 0x80;
        }
      }
    }
    // Trace for Sample = 2: interleaved byte 7 is sample slot 3, so channel 0 of pixel 1, and
    // plane byte 1*2 + 1 = 3. It sets interleave[0][0][7] = 3 and deinterleave[0][0][3] = 7.
    for (size_t global = 0; global < 48; ++global) {
      const size_t unit = global / Sample;  // sample slot in the interleaved bytes
      const size_t plane_byte = (unit / 3) * Sample + global % Sample;
      interleave[global / 16][unit % 3][global % 16] = static_cast<BYTE>(plane_byte);
      deinterleave[unit % 3][global / 16][plane_byte] = static_cast<BYTE>(global % 16);
    }
  }
};
template <size_t Sample>
constexpr Shuffles<Sample> kShuffles{};

// The mask is loaded with an aligned load, which is why the tables are alignas(16); the data may
// be unaligned.
__attribute__((target("ssse3"))) inline __m128i shuffle(const BYTE* in, const BYTE* mask) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Interleaves 16 bytes of each plane per step; returns the plane bytes done.
template <size_t Sample>
__attribute__((target("ssse3"))) size_t planes_to_pixels_ssse3(const BYTE* in, BYTE* out, size_t plane_bytes) {
  const auto& m = kShuffles<Sample>.interleave;
  // The planes are taken to be consecutive, each plane_bytes long, as in one planar line.
  const BYTE* planes[3] = {in, in + plane_bytes, in + 2 * plane_bytes};
  size_t i = 0;
  // Only whole 16-byte chunks of each plane are handled, which is 48 output bytes per step; the
  // returned count is a multiple of 16, and the caller converts the rest with scalar code.
  for (; i + 16 <= plane_bytes; i += 16) {
    for (size_t block = 0; block < 3; ++block) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(shuffle(planes[0] + i, m[block][0]), shuffle(planes[1] + i, m[block][1])),
                       shuffle(planes[2] + i, m[block][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 16 * block), v);
    }
  }
  return i;
}

// Gathers 16 bytes of plane ch from each 48 interleaved bytes; returns the
// plane bytes done.
template <size_t Sample>
__attribute__((target("ssse3"))) size_t plane_from_pixels_ssse3(const BYTE* in, BYTE* plane, size_t plane_bytes,
                                                                size_t ch) {
  const auto& m = kShuffles<Sample>.deinterleave[ch];
  size_t i = 0;
  // Each 16 plane bytes come from 48 interleaved bytes read as three blocks of 16, so `in` must
  // hold 3 * plane_bytes bytes.
  for (; i + 16 <= plane_bytes; i += 16) {
    const BYTE* group = in + 3 * i;
    const __m128i v =
        _mm_or_si128(_mm_or_si128(shuffle(group, m[0]), shuffle(group + 16, m[1])), shuffle(group + 32, m[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + i), v);
  }
  return i;
}
#endif

template <size_t Sample>
void planes_to_pixels(const BYTE* in, BYTE* out, size_t pixels) {
  size_t done = 0;
#if defined(__x86_64__)
  // Trace for w = 20 and Sample = 1: the SIMD part does 16 pixels, and the scalar loop below
  // finishes the last 4. For Sample = 2, the returned byte count is halved into pixels.
  if (kHasSsse3) done = planes_to_pixels_ssse3<Sample>(in, out, pixels * Sample) / Sample;
#endif
  const size_t skip = done * Sample;
  // The rest of each plane, after the samples done.
  const BYTE* r = in + skip;
  BYTE* o = out + 3 * skip;
  const size_t left = pixels - done;
  for (size_t p = 0; p < left; ++p) {
    std::memcpy(o + 3 * Sample * p, r + Sample * p, Sample);
    // Planes 1 and 2 are addressed from the advanced plane 0 pointer by whole plane lengths, so
    // `r` keeps its offset into each plane.
    std::memcpy(o + 3 * Sample * p + Sample, r + pixels * Sample + Sample * p, Sample);
    std::memcpy(o + 3 * Sample * p + 2 * Sample, r + 2 * pixels * Sample + Sample * p, Sample);
  }
}

template <size_t Sample>
void pixels_to_planes(const BYTE* in, BYTE* out, size_t pixels) {
  size_t done = 0;
#if defined(__x86_64__)
  if (kHasSsse3) {
    // Every pass over a plane returns the same count, because it depends only on plane_bytes, so
    // keeping the last one is enough.
    for (size_t ch = 0; ch < 3; ++ch) {
      done = plane_from_pixels_ssse3<Sample>(in, out + ch * pixels * Sample, pixels * Sample, ch) / Sample;
    }
  }
#endif
  pixels_to_planes_scalar<Sample>(in + 3 * Sample * done, out + Sample * done, pixels - done, pixels);
}

// Copies D of every S bytes from each line into a packed output, and returns the number of bytes
// written. keep_last keeps the end of each line, otherwise its start. memmove lets destination be
// the source buffer, since `written` never passes `pos`.
DWORD discard(const char* name, const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D, bool keep_last) {
  DebugPrint(7, "  =>%s, dwSrcBufSize = %d, dwSrcBytesPerLine=%d, dwDesBytesPerLine=%d", name, n, S, D);
  if (S == 0) return 0;
  // Asking for more than a line keeps the whole line.
  if (D > S) D = S;
  DWORD written = 0;
  // Trace for S = 10, D = 8, n = 25: the lines at 0 and 10 give 8 bytes each, and the 5 bytes left
  // at 20 are fewer than D, so they are copied whole. The result is 21.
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

#if defined(__x86_64__)
// Set once at static initialisation; every SIMD path checks it before running.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

// Each line is w samples of R, then G, then B (3w bytes), and becomes w interleaved RGB pixels of
// the same length.
DWORD LineToPixelRGB(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch) {
  return per_line(source, destination, n, size_t{3} * w, scratch,
                  [w](const BYTE* in, BYTE* out) { planes_to_pixels<1>(in, out, w); });
}

// Here L is the line length in bytes and each line holds L / 3 interleaved pixels; this goes the
// other way, from pixels to planes.
DWORD PixelToLineRGB(const BYTE* source, BYTE* destination, DWORD n, DWORD L, std::vector<BYTE>& scratch) {
  const size_t pixels = L / 3;
  return per_line(source, destination, n, L, scratch,
                  [pixels](const BYTE* in, BYTE* out) { pixels_to_planes<1>(in, out, pixels); });
}

// The 16-bit forms have 2-byte samples, so a line is 6w bytes.
DWORD LineToPixelRGB16(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch) {
  return per_line(source, destination, n, size_t{6} * w, scratch,
                  [w](const BYTE* in, BYTE* out) { planes_to_pixels<2>(in, out, w); });
}

DWORD PixelToLineRGB16(const BYTE* source, BYTE* destination, DWORD n, DWORD w, std::vector<BYTE>& scratch) {
  return per_line(source, destination, n, size_t{6} * w, scratch,
                  [w](const BYTE* in, BYTE* out) { pixels_to_planes<2>(in, out, w); });
}

// Keeps one channel of each interleaved RGB pixel; k above 2 selects channel 2, and bytes past the
// last whole pixel are ignored.
void ColorToGray(const BYTE* source, BYTE* destination, DWORD n, DWORD k) {
  const size_t channel = k > 2 ? 2 : k;
  const size_t pixels = n / 3;
  size_t done = 0;
#if defined(__x86_64__)
  if (kHasSsse3) done = plane_from_pixels_ssse3<1>(source, destination, pixels, channel);
#endif
  for (size_t i = done; i < pixels; ++i) destination[i] = source[3 * i + channel];
}

// ColorFilter values 1 to 3 select channels 0 to 2; any other value selects channel 1.
DWORD DropoutChannel(BYTE ColorFilter) { return ColorFilter >= 1 && ColorFilter <= 3 ? ColorFilter - 1u : 1u; }

// Drops the left part of each line and keeps its last D bytes.
DWORD DiscardLeft(const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D) {
  return discard("DiscardLeft", source, destination, n, S, D, true);
}

// Keeps the first D bytes of each line and drops the rest on the right.
DWORD DiscardRight(const BYTE* source, BYTE* destination, DWORD n, DWORD S, DWORD D) {
  return discard("DiscardRight", source, destination, n, S, D, false);
}

// Weights become 10-bit fixed point and are truncated, so 0.299 becomes 306.
YccCoefficients YccCoefficientsFromMatrix(const double (&luminance_row)[3]) {
  return {static_cast<int>(luminance_row[0] * 1024), static_cast<int>(luminance_row[1] * 1024),
          static_cast<int>(luminance_row[2] * 1024)};
}

// Each 2x2 block of RGB pixels becomes 6 bytes: four Y values (top-left, top-right, bottom-left,
// bottom-right), then the averaged Cr and Cb, offset by 127. An odd last column or row is skipped.
void RGBToYCC420(const BYTE* source, BYTE* destination, DWORD n, DWORD w, const YccCoefficients& k) {
  const size_t line = size_t{3} * w;
  if (line == 0) return;
  const size_t pairs = n / (2 * line);
  // The divisor is 2 * (1024 - Kr), which scales R - Y into the chroma range in the same 10-bit
  // units.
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
        // Trace with Kr = 306 on pure red (255, 0, 0): y = 78030 >> 10 = 76, and Cr adds 179 *
        // 1024 / 1436 = 127 per pixel. Four such pixels give 508 / 4 + 127 = 254.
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
