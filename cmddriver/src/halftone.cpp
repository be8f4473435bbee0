// Grey to one bit: fixed-threshold line art, ordered dither with the 8×8
// threshold matrices, and error diffusion.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "cmddriver/image_conversion.h"

namespace cmddriver {

namespace {

// ---- Threshold matrices ------------------------------------------------------

// Thresholds from the rank of each cell under `key` (ties by position):
// rank r of `cells` cells gets (2r + 1) × 128 / cells, spread over 1..255.
template <size_t Side, typename Key>
constexpr std::array<BYTE, Side * Side> ranked(Key key) {
  constexpr size_t cells = Side * Side;
  std::array<std::pair<int, size_t>, cells> order{};
  for (size_t i = 0; i < cells; ++i) order[i] = {key(static_cast<int>(i / Side), static_cast<int>(i % Side)), i};
  std::sort(order.begin(), order.end());
  std::array<BYTE, cells> thresholds{};
  for (size_t r = 0; r < cells; ++r) thresholds[order[r].second] = static_cast<BYTE>((2 * r + 1) * 128 / cells);
  return thresholds;
}

// An 8×8 matrix that repeats a 4×4 pattern twice across and down.
constexpr DitherMatrix tiled(const std::array<BYTE, 16>& pattern) {
  DitherMatrix m{};
  for (size_t i = 0; i < 64; ++i) m[i] = pattern[(i / 8 % 4) * 4 + i % 4];
  return m;
}

// Dispersed-dot (Bayer) order of a cell in a 2^bits square.
constexpr int bayer(int row, int col, int bits) {
  int value = 0;
  for (int b = bits - 1; b >= 0; --b) {
    const int x = (col >> b) & 1;
    const int y = (row >> b) & 1;
    value = value * 4 + ((x ^ y) | (y << 1));
  }
  return value;
}

// std::abs is not usable in constant expressions before C++23.
constexpr int absolute(int v) { return v < 0 ? -v : v; }

// Squared distance (in half cells) from a cell to a point given in half cells,
// on a torus of `side` cells.
constexpr int torus_distance(int row, int col, int centre_row2, int centre_col2, int side) {
  const int period = 2 * side;
  int dr = absolute(2 * row + 1 - centre_row2) % period;
  int dc = absolute(2 * col + 1 - centre_col2) % period;
  dr = std::min(dr, period - dr);
  dc = std::min(dc, period - dc);
  return dr * dr + dc * dc;
}

// Clustered dot growing from the cell's centre.
constexpr int clustered(int row, int col, int side) { return torus_distance(row, col, side, side, side); }

constexpr DitherMatrix kGiven = {127, 201, 174, 147, 120, 46,  73,  100, 103, 83,  56,  110, 137, 157, 184, 130,
                                 53,  19,  26,  90,  194, 228, 221, 151, 76,  39,  32,  63,  164, 208, 215, 178,
                                 117, 46,  70,  97,  124, 201, 171, 144, 140, 161, 188, 134, 107, 86,  59,  113,
                                 194, 228, 221, 154, 53,  19,  26,  93,  167, 208, 215, 181, 80,  39,  32,  66};

constexpr DitherMatrix kBayer8 = ranked<8>([](int r, int c) { return bayer(r, c, 3); });
constexpr DitherMatrix kClustered8 = ranked<8>([](int r, int c) { return clustered(r, c, 8); });
// Two dots per cell on the diagonal: a 45-degree screen.
constexpr DitherMatrix kDiagonalDots8 =
    ranked<8>([](int r, int c) { return std::min(torus_distance(r, c, 4, 4, 8), torus_distance(r, c, 12, 12, 8)); });
constexpr DitherMatrix kBayer4 = tiled(ranked<4>([](int r, int c) { return bayer(r, c, 2); }));
constexpr DitherMatrix kClustered4 = tiled(ranked<4>([](int r, int c) { return clustered(r, c, 4); }));
// Horizontal lines growing from the middle row outwards.
constexpr DitherMatrix kLines4 = tiled(ranked<4>([](int r, int c) { return absolute(2 * r - 3) * 8 + c; }));
constexpr DitherMatrix kLines8 = ranked<8>([](int r, int c) { return absolute(2 * r - 7) * 16 + c; });
// Diagonal lines growing from the main diagonal.
constexpr DitherMatrix kDiagonalLines8 = ranked<8>([](int r, int c) {
  const int d = (c - r + 8) % 8;
  return std::min(d, 8 - d) * 16 + r;
});
constexpr DitherMatrix kBayer8Mirrored = ranked<8>([](int r, int c) { return bayer(r, 7 - c, 3); });

// ---- Bit packing ---------------------------------------------------------------

#if defined(__x86_64__)
// Reverses each 8-byte group, so that a compare mask has the leftmost pixel of
// each group in bit 7 of its byte.
alignas(16) constexpr BYTE kReverseGroups[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

// Bits set where 16 pixels are at or above their (reversed) thresholds: white.
__attribute__((target("ssse3"))) inline uint64_t white16(const BYTE* at, __m128i reverse, __m128i limits) {
  const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, limits), v)));
}

// Returns the pixels done, a multiple of 16: 64 pixels give 8 output bytes
// per step, then 16 pixels give 2.
__attribute__((target("ssse3"))) DWORD threshold_ssse3(const BYTE* in, BYTE* out, DWORD w, const BYTE (&row)[16]) {
  const __m128i reverse = _mm_load_si128(reinterpret_cast<const __m128i*>(kReverseGroups));
  const __m128i limits = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), reverse);
  DWORD j = 0;
  for (; j + 64 <= w; j += 64) {
    const uint64_t black = ~(white16(in + j, reverse, limits) | white16(in + j + 16, reverse, limits) << 16 |
                             white16(in + j + 32, reverse, limits) << 32 | white16(in + j + 48, reverse, limits) << 48);
    std::memcpy(out + j / 8, &black, 8);  // little-endian: pixel j's byte first
  }
  for (; j + 16 <= w; j += 16) {
    const auto black = static_cast<uint16_t>(~white16(in + j, reverse, limits));
    std::memcpy(out + j / 8, &black, 2);
  }
  return j;
}

#endif

// One line of w pixels to 1 bit: black (1) where the pixel is below the
// threshold of its column mod 8. `row` holds the 8 thresholds twice.
void threshold_line(const BYTE* in, BYTE* out, DWORD w, const BYTE (&row)[16]) {
  DWORD j = 0;
#if defined(__x86_64__)
  if (kHasSsse3) j = threshold_ssse3(in, out, w, row);
#endif
  for (; j < w; j += 8) {
    BYTE bits = 0;
    const DWORD end = std::min<DWORD>(8, w - j);
    for (DWORD b = 0; b < end; ++b) bits |= static_cast<BYTE>((in[j + b] < row[b]) << (7 - b));
    out[j / 8] = bits;
  }
}

void threshold_lines(const BYTE* source, BYTE* destination, DWORD n, DWORD w, const DitherMatrix* matrix,
                     DWORD first_row) {
  if (w == 0) return;
  const DWORD lines = n / w;
  const DWORD bpl = LineartBytesPerLine(w);
  BYTE row[16];
  if (matrix == nullptr) std::memset(row, 128, sizeof row);
  for (DWORD l = 0; l < lines; ++l) {
    if (matrix != nullptr) {
      const BYTE* thresholds = matrix->data() + 8 * ((first_row + l) & 7);
      std::memcpy(row, thresholds, 8);
      std::memcpy(row + 8, thresholds, 8);
    }
    threshold_line(source + size_t{l} * w, destination + size_t{l} * bpl, w, row);
  }
}

}  // namespace

const std::array<DitherMatrix, 16> DitherMatrixTable = {
    kGiven,         kBayer8, kClustered8, kDiagonalDots8, kBayer4, kClustered4,     kLines4,         kLines8,
    kDiagonalDots8, kBayer4, kClustered4, kLines4,        kGiven,  kDiagonalLines8, kBayer8Mirrored, kGiven};

DWORD DitherMatrixIndex(const BYTE* HalftoneIndex, DWORD entries, BYTE HTPatternNo) {
  if (HTPatternNo == 0 || HTPatternNo > entries) return 0;
  const DWORD nibble = HalftoneIndex[HTPatternNo - 1] & 0x0F;
  return nibble == 0 ? 0 : nibble - 1;
}

void GrayToLineart(const BYTE* source, BYTE* destination, DWORD n, DWORD w) {
  threshold_lines(source, destination, n, w, nullptr, 0);
}

void OrderedDither(const BYTE* source, BYTE* destination, DWORD n, DWORD w, DWORD matrix, DWORD& htLine) {
  if (w == 0) return;
  threshold_lines(source, destination, n, w, &DitherMatrixTable[matrix < DitherMatrixTable.size() ? matrix : 0],
                  htLine);
  htLine += n / w;
}

// ---- Error diffusion -------------------------------------------------------------

ErrorDiffusionState::ErrorDiffusionState(DWORD w) { Reset(w); }

void ErrorDiffusionState::Reset(DWORD w) {
  w_ = w;
  htLine_ = 0;
  held_ = false;
  errors_.assign(2 * size_t{w} + 2, 0);
  above_.assign(w, 0);
  edge_stop_.assign(w, 0);
  held_line_.assign(w, 0);
}

DWORD ErrorDiffusionState::ErrorDiffusion(const BYTE* source, BYTE* destination, DWORD n) {
  if (w_ == 0) return 0;
  const DWORD lines = n / w_;
  if (lines == 0) return 0;
  const DWORD bpl = LineartBytesPerLine(w_);
  DWORD written = 0;
  const BYTE* previous = held_ ? held_line_.data() : nullptr;
  for (DWORD l = 0; l < lines; ++l) {
    const BYTE* line = source + size_t{l} * w_;
    if (previous != nullptr) {
      DiffuseLine(previous, line, destination + written);
      written += bpl;
    }
    previous = line;
  }
  std::memcpy(held_line_.data(), previous, w_);
  held_ = true;
  return written;
}

DWORD ErrorDiffusionState::Flush(BYTE* destination) {
  if (!held_) return 0;
  DiffuseLine(held_line_.data(), held_line_.data(), destination);
  held_ = false;
  return LineartBytesPerLine(w_);
}

// One line with its line below. The errors live in two overlapping rows: an
// even line writes C = errors[1..w] and reads P = errors[w..2w]; an odd line
// the other way round, so an even line's last error is the next line's C[0].
void ErrorDiffusionState::DiffuseLine(const BYTE* line, const BYTE* below, BYTE* destination) {
  const DWORD w = w_;
  const bool even = (htLine_ & 1) == 0;
  int16_t* C = errors_.data() + (even ? 0 : w);
  const int16_t* P = errors_.data() + (even ? w : 0);

  // The row above and the edge stop do not depend on this line's errors.
  for (DWORD j = 0; j + 1 < w; ++j) above_[j] = static_cast<int16_t>(5 * P[j + 1] + 3 * P[j + 2] + P[j]);
  above_[w - 1] = static_cast<int16_t>(9 * P[w - 1]);
  for (DWORD j = 0; j < w; ++j) {
    const int v = line[j];
    const int u = below[j];
    const int r = j + 1 < w ? line[j + 1] : v;
    const int q = j + 1 < w ? below[j + 1] : u;
    edge_stop_[j] = std::abs(v - u) + std::abs(v - r) + std::abs(q - u) + std::abs(q - r) > 70;
  }

  std::memset(destination, 0, LineartBytesPerLine(w));
  int left = C[0];
  for (DWORD j = 0; j < w; ++j) {
    const int e = edge_stop_[j] ? 0 : (7 * left + above_[j]) / 16;
    const int x = line[j] + e;
    const bool black = x < 128;
    left = (x > 255 || x < 0) ? 0 : (black ? x : x - 255);
    C[j + 1] = static_cast<int16_t>(left);
    destination[j / 8] |= static_cast<BYTE>(black << (7 - (j & 7)));
  }
  ++htLine_;
}

}  // namespace cmddriver
