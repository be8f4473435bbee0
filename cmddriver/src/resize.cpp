// Bilinear resampling of device lines to the application's geometry, in
// 10-bit fixed point, over the saved lines of the previous chunk followed by
// the new chunk. Each source line is resampled across once (per-column source
// offsets and weights come from tables built per job) and destination lines
// blend two such results.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Both passes blend two samples as a + floor((b - a) × w / 1024), which is
// (a × (1024 − w) + b × w) >> 10 for samples 0-255 and weights 0-1023. The
// vector forms take floor((b − a) × 64 × w / 65536) as the high half of a
// 16-bit product.
inline int blend(int a, int b, int w) { return a + (((b - a) * w) >> 10); }

void horizontal_scalar(const BYTE* line, BYTE* out, const uint32_t* left, const uint32_t* right, const uint16_t* weight,
                       size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) out[i] = static_cast<BYTE>(blend(line[left[i]], line[right[i]], weight[i]));
}

// Vertical blend of two lines of horizontal results.
void vertical_scalar(const BYTE* top, const BYTE* bottom, BYTE* out, size_t first, size_t end, int fy) {
  for (size_t i = first; i < end; ++i) out[i] = static_cast<BYTE>(blend(top[i], bottom[i], fy));
}

#if defined(__x86_64__)
// Returns the samples done. Weight 512 (every line of an integer rate) is the
// rounded-down average.
size_t vertical_sse2(const BYTE* top, const BYTE* bottom, BYTE* out, size_t n, int fy) {
  size_t i = 0;
  const __m128i one = _mm_set1_epi8(1);
  if (fy == 512) {
    for (; i + 16 <= n; i += 16) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
      const __m128i floor_average = _mm_sub_epi8(_mm_avg_epu8(t, b), _mm_and_si128(_mm_xor_si128(t, b), one));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), floor_average);
    }
    return i;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi16(static_cast<short>(fy));
  for (; i + 16 <= n; i += 16) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i t16 = h == 0 ? _mm_unpacklo_epi8(t, zero) : _mm_unpackhi_epi8(t, zero);
      const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
      halves[h] = _mm_add_epi16(t16, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b16, t16), 6), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(halves[0], halves[1]));
  }
  return i;
}

#define MK900_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))

// a + floor((b − a) × w / 1024) for 32 samples widened to 16 bits.
MK900_AVX512 inline __m512i blend32(__m512i a, __m512i b, __m512i w) {
  return _mm512_add_epi16(a, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(b, a), 6), w));
}

// Samples widen to 16 bits by unpacking with zero, which interleaves within
// 128-bit lanes; packing with unsigned saturation (exact for 0-255) restores
// the byte order.
MK900_AVX512 inline __m512i blend64(__m512i a, __m512i b, __m512i w_low, __m512i w_high) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = blend32(_mm512_unpacklo_epi8(a, zero), _mm512_unpacklo_epi8(b, zero), w_low);
  const __m512i high = blend32(_mm512_unpackhi_epi8(a, zero), _mm512_unpackhi_epi8(b, zero), w_high);
  return _mm512_packus_epi16(low, high);
}

MK900_AVX512 size_t vertical_avx512(const BYTE* top, const BYTE* bottom, BYTE* out, size_t n, int fy) {
  size_t i = 0;
  if (fy == 512) {
    const __m512i one = _mm512_set1_epi8(1);
    for (; i + 64 <= n; i += 64) {
      const __m512i t = _mm512_loadu_si512(top + i);
      const __m512i b = _mm512_loadu_si512(bottom + i);
      const __m512i floor_average =
          _mm512_sub_epi8(_mm512_avg_epu8(t, b), _mm512_and_si512(_mm512_xor_si512(t, b), one));
      _mm512_storeu_si512(out + i, floor_average);
    }
    return i;
  }
  const __m512i w = _mm512_set1_epi16(static_cast<short>(fy));
  for (; i + 64 <= n; i += 64) {
    _mm512_storeu_si512(out + i, blend64(_mm512_loadu_si512(top + i), _mm512_loadu_si512(bottom + i), w, w));
  }
  return i;
}

// Each block gathers its left and right samples from a 128-byte window of the
// line with two-register byte permutes.
template <typename Block>
MK900_AVX512 void horizontal_avx512(const BYTE* line, BYTE* out, const Block* blocks, size_t block_count,
                                    DWORD channels) {
  const __m512i pixel = _mm512_set1_epi8(static_cast<char>(channels));
  for (const Block* block = blocks; block != blocks + block_count; ++block) {
    const BYTE* window = line + block->base;
    __m512i low, high;
    if (block->bytes == 128) {
      low = _mm512_loadu_si512(window);
      high = _mm512_loadu_si512(window + 64);
    } else {  // the line ends inside the window
      low = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t{0}, block->bytes), window);
      high = block->bytes <= 64 ? _mm512_setzero_si512()
                                : _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t{0}, block->bytes - 64), window + 64);
    }
    const __m512i left = _mm512_load_si512(block->left);
    const __m512i a = _mm512_permutex2var_epi8(low, left, high);
    const __m512i b = _mm512_permutex2var_epi8(low, _mm512_add_epi8(left, pixel), high);
    const __m512i result = blend64(a, b, _mm512_load_si512(block->weight), _mm512_load_si512(block->weight + 32));
    // A whole store: the next block overwrites what lies past this one, and
    // the line has 64 spare bytes for the last.
    _mm512_storeu_si512(out + block->first, result);
  }
}

// Each block gathers its left and right samples from a 16-byte window with
// byte shuffles. The window at a line's end is copied out first.
template <typename Block>
__attribute__((target("ssse3"))) void horizontal_ssse3(const BYTE* line, BYTE* out, const Block* blocks,
                                                       size_t block_count, DWORD channels) {
  const __m128i pixel = _mm_set1_epi8(static_cast<char>(channels));
  const __m128i zero = _mm_setzero_si128();
  for (const Block* block = blocks; block != blocks + block_count; ++block) {
    __m128i window;
    if (block->bytes == 16) {
      window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + block->base));
    } else {
      alignas(16) BYTE tail[16] = {};
      std::memcpy(tail, line + block->base, block->bytes);
      window = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    const __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(block->left));
    // Indexes past the window only occur where the weight is 0; keep them
    // below 128 so that the shuffle reads a byte rather than zero.
    const __m128i right = _mm_and_si128(_mm_add_epi8(left, pixel), _mm_set1_epi8(15));
    const __m128i a = _mm_shuffle_epi8(window, left);
    const __m128i b = _mm_shuffle_epi8(window, right);
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i a16 = h == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
      const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
      const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(block->weight + 8 * h));
      halves[h] = _mm_add_epi16(a16, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b16, a16), 6), w));
    }
    // A whole store: the next block overwrites what lies past this one.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + block->first), _mm_packus_epi16(halves[0], halves[1]));
  }
}

const bool kHasAvx512 = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
#endif

// Cuts the destination samples past the first pixel into blocks whose left
// and right samples lie in one window of the source line.
template <typename Block>
void build_blocks(std::vector<Block>& blocks, const std::vector<uint32_t>& left, const std::vector<uint32_t>& right,
                  const std::vector<uint16_t>& weight, size_t channels, uint32_t line_bytes) {
  constexpr size_t kLanes = Block::kLanes;
  blocks.clear();
  for (size_t first = channels; first < left.size();) {
    Block block{};
    block.first = static_cast<uint32_t>(first);
    block.base = left[first] - static_cast<uint32_t>(first % channels);  // the block's lowest offset
    size_t count = 0;
    while (count < kLanes && first + count < left.size() && right[first + count] - block.base < Block::kWindow) {
      block.left[count] = static_cast<BYTE>(left[first + count] - block.base);
      // Byte j of 128-bit lane q sits in the low unpack for j < 8, else in
      // the high one, at 16-bit lane 8q + j mod 8 of that half.
      const size_t q = count / 16, j = count % 16;
      block.weight[(j < 8 ? 0 : kLanes / 2) + 8 * q + j % 8] = weight[first + count];
      ++count;
    }
    block.bytes = std::min<uint32_t>(line_bytes - block.base, Block::kWindow);
    blocks.push_back(block);
    first += count;
  }
}

}  // namespace

bool ResizeColumns::Prepare(const ResizeGeometry& g) {
  const DWORD ch = g.dwChannels;
  if ((ch != 1 && ch != 3) || g.lXRate < 0 || g.dwSrcPix == 0 || g.dwDesPix == 0 ||
      uint64_t{g.dwSrcPix} * ch > g.dwSrcBytesPerLine) {
    return false;
  }
  if (g.lXRate == rate_ && g.dwSrcPix == src_pix_ && g.dwDesPix == des_pix_ && ch == channels_ &&
      g.dwSrcBytesPerLine == line_bytes_) {
    return true;
  }
  rate_ = g.lXRate;
  src_pix_ = g.dwSrcPix;
  des_pix_ = g.dwDesPix;
  channels_ = ch;
  line_bytes_ = g.dwSrcBytesPerLine;
  ForgetLines();

  const size_t samples = size_t{des_pix_} * ch;
  const uint64_t last = src_pix_ - 1;
  left_.assign(samples, 0);
  right_.assign(samples, 0);
  weight_.assign(samples, 0);
  identity_ = true;
  // The first pixel's weight depends on the line; ResampleLine does it.
  for (size_t x = 1; x < des_pix_; ++x) {
    const uint64_t xx = uint64_t{x} * static_cast<uint64_t>(rate_);
    const uint64_t s = std::min<uint64_t>(xx >> 10, last);
    const uint64_t s1 = s < last ? s + 1 : s;
    for (size_t k = 0; k < ch; ++k) {
      const size_t i = x * ch + k;
      left_[i] = static_cast<uint32_t>(s * ch + k);
      right_[i] = static_cast<uint32_t>(s1 * ch + k);
      weight_[i] = static_cast<uint16_t>(s1 == s ? 0 : xx & 1023);  // a sample blended with itself
      identity_ = identity_ && left_[i] == i && weight_[i] == 0;
    }
  }

  wide_blocks_.clear();
  narrow_blocks_.clear();
#if defined(__x86_64__)
  if (kHasAvx512) {
    build_blocks(wide_blocks_, left_, right_, weight_, ch, line_bytes_);
  } else if (kHasSsse3) {
    build_blocks(narrow_blocks_, left_, right_, weight_, ch, line_bytes_);
  }
#endif
  for (auto& line : line_) line.assign(samples + 64, 0);
  return true;
}

void ResizeColumns::Horizontal(int slot, const BYTE* line, int64_t position) {
  BYTE* out = line_[slot].data();
  line_position_[slot] = position;
#if defined(__x86_64__)
  if (kHasAvx512) {
    horizontal_avx512(line, out, wide_blocks_.data(), wide_blocks_.size(), channels_);
    return;
  }
  if (kHasSsse3) {
    horizontal_ssse3(line, out, narrow_blocks_.data(), narrow_blocks_.size(), channels_);
    return;
  }
#endif
  horizontal_scalar(line, out, left_.data(), right_.data(), weight_.data(), channels_, left_.size());
}

void ResizeColumns::ResampleLine(const BYTE* top, int64_t top_position, const BYTE* bottom, int64_t bottom_position,
                                 BYTE* out, int fx0, int fy) {
  const size_t samples = left_.size();
  const BYTE* h_top = top;
  const BYTE* h_bottom = bottom;
  if (!identity_) {
    // Keep the slot the other line is in.
    int top_slot = line_position_[0] == top_position ? 0 : line_position_[1] == top_position ? 1 : -1;
    int bottom_slot = line_position_[0] == bottom_position ? 0 : line_position_[1] == bottom_position ? 1 : -1;
    if (top_slot < 0) {
      top_slot = bottom_slot == 0 ? 1 : 0;
      Horizontal(top_slot, top, top_position);
    }
    if (bottom_slot < 0) {
      bottom_slot = top_slot == 0 ? 1 : 0;
      Horizontal(bottom_slot, bottom, bottom_position);
    }
    h_top = line_[top_slot].data();
    h_bottom = line_[bottom_slot].data();
  }
  size_t done = 0;
#if defined(__x86_64__)
  done = kHasAvx512 ? vertical_avx512(h_top, h_bottom, out, samples, fy)
                    : vertical_sse2(h_top, h_bottom, out, samples, fy);
#endif
  vertical_scalar(h_top, h_bottom, out, done, samples, fy);
  // The first pixel, with its own horizontal weight.
  const size_t right = src_pix_ > 1 ? channels_ : 0;
  for (size_t k = 0; k < channels_; ++k) {
    out[k] = static_cast<BYTE>(blend(blend(top[k], top[right + k], fx0), blend(bottom[k], bottom[right + k], fx0), fy));
  }
}

DWORD ResizeSavedSize(double dYRate, DWORD dwSrcBytesPerLine) {
  return static_cast<DWORD>(std::ceil(dYRate) * 2.0 * dwSrcBytesPerLine);
}

void BilinearResize(const BYTE* chunk, BYTE* destination, DWORD n, DWORD capacity, DWORD* count, bool rear,
                    const ResizeGeometry& geometry, const ResizeProgress& progress, ResizeColumns& columns) {
  const char* side = rear ? "Rear" : "Front";
  *count = 0;
  DebugPrint(2, "%s BilinearResize, dwDesBufSize = %d, dwSrcCount = %d", side, capacity, n);
  const int64_t L = geometry.dwSrcBytesPerLine;
  const int64_t D = int64_t{geometry.dwDesPix} * geometry.dwChannels;
  if (geometry.lYRate <= 0 || !columns.Prepare(geometry)) return;
  columns.ForgetLines();  // positions name lines of this call's work buffer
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
    columns.ResampleLine(work.line(a), a, work.line(c), c, out, fx0, fy);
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
