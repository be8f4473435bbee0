// Gamma downloads, the filter tone curves and the software gamma.
#include "cmddriver/gamma_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/scan_modes.h"

namespace cmddriver {

namespace {

// Each entry equals its index, so a look-up through this table leaves every byte unchanged; it
// seeds the software slots and is what the device channels carry when no curve applies.
constexpr std::array<BYTE, 256> make_identity() {
  std::array<BYTE, 256> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<BYTE>(i);
  return table;
}
constexpr std::array<BYTE, 256> kIdentity = make_identity();

// Device table types whose grey and line-art curves are stored inverted.
bool inverts_grey(BYTE asic_shading_table_type) {
  // Any value not listed here, zero included, leaves grey and line-art curves uninverted.
  switch (asic_shading_table_type) {
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 0x80:
    case 0x81: return true;
    default: return false;
  }
}

// Offset and white point of the filter tone curves (ColorFilter 1 to 3).
struct FilterCurve {
  int offset;
  int white_point;
};
// Indexed by APColorFilter - 1, so filter 1 takes offset 60 and white point 220; SetOneTable
// passes these to BuildToneCurve with gamma 1.0 and black and low points 0.
constexpr FilterCurve kFilterCurves[3] = {{60, 220}, {5, 60}, {5, 70}};

// Slot of a single colour: 1-3 front, 17-19 rear, anything else front red.
size_t slot_of(BYTE colour) {
  // Slots 0-2 are the front red, green and blue tables and 3-5 the rear ones, e.g. colour 18 gives
  // 18 - 14 = 4, the rear green slot; colours 0 and 16 are expanded by Set_Gamma_Table before they
  // get here.
  if (colour >= 1 && colour <= 3) return colour - 1u;
  if (colour >= 17 && colour <= 19) return colour - 14u;
  return 0;
}

// ---- Software gamma look-up -----------------------------------------------------
// The table look-up runs 64 bytes at a time where the CPU has byte permutes
// over two registers (a 256-entry table is four registers: two permutes pick
// from the low and the high half, the top bit of each byte chooses), otherwise
// as scalar look-ups in independent streams.

void map_bytes_scalar(BYTE* buffer, size_t length, const BYTE* table) {
  // All four look-ups are read before any store, so they do not wait on each other; the tail loop
  // takes the last length % 4 bytes, e.g. 2 of a 10-byte buffer.
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const BYTE a = table[buffer[i]], b = table[buffer[i + 1]], c = table[buffer[i + 2]], d = table[buffer[i + 3]];
    buffer[i] = a;
    buffer[i + 1] = b;
    buffer[i + 2] = c;
    buffer[i + 3] = d;
  }
  for (; i < length; ++i) buffer[i] = table[buffer[i]];
}

// Pixel-RGB bytes starting at a red byte; `length` is a multiple of 3.
void map_rgb_scalar(BYTE* buffer, size_t length, const BYTE* tables) {
  // The three channel tables lie one after another, kTableSize bytes apart, and byte i + k of a
  // pixel goes through table k.
  const BYTE* red = tables;
  const BYTE* green = tables + GammaTables::kTableSize;
  const BYTE* blue = tables + 2 * GammaTables::kTableSize;
  for (size_t i = 0; i < length; i += 3) {
    const BYTE r = red[buffer[i]], g = green[buffer[i + 1]], b = blue[buffer[i + 2]];
    buffer[i] = r;
    buffer[i + 1] = g;
    buffer[i + 2] = b;
  }
}

#if defined(__x86_64__)
#define MK900_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct VectorTable {
  __m512i quarter[4];
};

MK900_VBMI inline VectorTable load_table(const BYTE* table) {
  VectorTable t;
  for (int q = 0; q < 4; ++q) t.quarter[q] = _mm512_loadu_si512(table + 64 * q);
  return t;
}

// The permute uses the low 7 bits of each byte to pick from 128 table bytes, and the byte's top
// bit then chooses which half's result is kept; e.g. 200 has bit 7 set and low bits 72, which is
// quarter[3][8], entry 192 + 8 = 200.
MK900_VBMI inline __m512i look_up(const VectorTable& t, __m512i v, __mmask64 high) {
  const __m512i low_half = _mm512_permutex2var_epi8(t.quarter[0], v, t.quarter[1]);
  const __m512i high_half = _mm512_permutex2var_epi8(t.quarter[2], v, t.quarter[3]);
  return _mm512_mask_blend_epi8(high, low_half, high_half);
}

// Returns the bytes done (a multiple of 64).
MK900_VBMI size_t map_bytes_vbmi(BYTE* buffer, size_t length, const BYTE* table) {
  // Only whole 64-byte blocks are done here; the returned count tells map_bytes where the scalar
  // look-up must take over.
  const VectorTable t = load_table(table);
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m512i v = _mm512_loadu_si512(buffer + i);
    _mm512_storeu_si512(buffer + i, look_up(t, v, _mm512_movepi8_mask(v)));
  }
  return i;
}

// Channel masks of three consecutive 64-byte vectors of pixel RGB: bit j of
// green[r] is set where byte 64r + j is a green byte.
constexpr __mmask64 channel_mask(int r, int channel) {
  // E.g. r = 1, j = 0 is byte 64, and 64 % 3 == 1 makes it green, so bit 0 of channel_mask(1, 1)
  // is set.
  __mmask64 mask = 0;
  for (int j = 0; j < 64; ++j) {
    if ((64 * r + j) % 3 == channel) mask |= __mmask64{1} << j;
  }
  return mask;
}

// Returns the bytes done (a multiple of 192, so the rest starts at a red byte).
MK900_VBMI size_t map_rgb_vbmi(BYTE* buffer, size_t length, const BYTE* tables) {
  static constexpr __mmask64 kGreen[3] = {channel_mask(0, 1), channel_mask(1, 1), channel_mask(2, 1)};
  static constexpr __mmask64 kBlue[3] = {channel_mask(0, 2), channel_mask(1, 2), channel_mask(2, 2)};
  const VectorTable red = load_table(tables);
  const VectorTable green = load_table(tables + GammaTables::kTableSize);
  const VectorTable blue = load_table(tables + 2 * GammaTables::kTableSize);
  size_t i = 0;
  // 192 bytes are 64 whole pixels, so every step starts at a red byte and the same three mask
  // pairs fit each step; each byte is looked up in all three tables and the masks keep the right
  // channel's result.
  for (; i + 192 <= length; i += 192) {
    for (int r = 0; r < 3; ++r) {
      BYTE* at = buffer + i + 64 * r;
      const __m512i v = _mm512_loadu_si512(at);
      const __mmask64 high = _mm512_movepi8_mask(v);
      __m512i out = look_up(red, v, high);
      out = _mm512_mask_blend_epi8(kGreen[r], out, look_up(green, v, high));
      out = _mm512_mask_blend_epi8(kBlue[r], out, look_up(blue, v, high));
      _mm512_storeu_si512(at, out);
    }
  }
  return i;
}

// Evaluated once at static initialisation; without both features every look-up runs the scalar
// path.
const bool kHasVbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
#endif

// On other CPUs `done` stays 0 and the scalar loop takes the whole buffer; otherwise it takes only
// the bytes past the last whole 64-byte block.
void map_bytes(BYTE* buffer, size_t length, const BYTE* table) {
  size_t done = 0;
#if defined(__x86_64__)
  if (kHasVbmi) done = map_bytes_vbmi(buffer, length, table);
#endif
  map_bytes_scalar(buffer + done, length - done, table);
}

void map_rgb(BYTE* buffer, size_t length, const BYTE* tables) {
  size_t done = 0;
#if defined(__x86_64__)
  if (kHasVbmi) done = map_rgb_vbmi(buffer, length, tables);
#endif
  map_rgb_scalar(buffer + done, length - done, tables);
}

}  // namespace

// Inputs below lo map to 0 and inputs at or above top map to 255, with the range between stretched
// linearly; then the offset, then the power curve, pick the source entry. E.g. the filter 1 curve:
// lo 0, hi 35, top 220, so i = 110 gives t = 127, plus 60 is 187, and destination[110] =
// source[187].
void BuildToneCurve(const BYTE* source, BYTE* destination, double gamma, int offset, int black_point, int white_point,
                    int low_point) {
  const int r = 255 - 2 * black_point;
  const int lo = black_point + low_point * r / 255;
  const int hi = black_point + (255 - white_point) * r / 255;
  const int top = 255 - hi;
  const float exponent = 1.0f / static_cast<float>(gamma);
  for (int i = 0; i < 256; ++i) {
    int t;
    if (lo >= 0 && i < lo) {
      t = 0;
    } else if (hi >= 0 && i >= top) {
      t = 255;
    } else if (lo >= 0) {
      t = (i - lo) * 255 / (top - lo);
    } else {
      t = static_cast<BYTE>((i * 255) / (top - lo) - lo);
    }
    if (offset != 0) t = std::clamp(t + offset, 0, 255);
    // Adding 0.5 before truncation rounds to the nearest entry; the clamp keeps the index within
    // the 256-entry source.
    const float curved = std::pow(static_cast<float>(t) / 255.0f, exponent) * 255.0f + 0.5f;
    t = static_cast<int>(std::clamp(curved, 0.0f, 255.0f));
    destination[i] = source[t];
  }
}

// Every software slot starts as the identity, so a side or channel that never gets a download
// passes its bytes unchanged.
GammaTables::GammaTables(GammaFormat format) {
  for (size_t s = 0; s < kSoftTables; ++s) std::copy(kIdentity.begin(), kIdentity.end(), slot(s));
  SetFormat(format);
}

void GammaTables::SetFormat(GammaFormat format) {
  format_ = format;
  // Three channels of wTableSize bytes each; if WriteDeviceChannel rejects the format, they stay
  // all zero.
  device_.assign(3 * size_t{format.wTableSize}, 0);
  for (size_t channel = 0; channel < 3; ++channel) WriteDeviceChannel(channel, kIdentity.data());
}

// pad_ holds the front colour in bytes 0-2 and the rear colour in bytes 3-5.
void GammaTables::SetPadColor(bool rear, const BYTE (&rgb)[3]) {
  std::copy(rgb, rgb + 3, pad_.begin() + (rear ? 3 : 0));
}

BOOL GammaTables::Set_Gamma_Table(const BYTE* table, BYTE Color, WORD Size, const GammaJobState& job,
                                  bool& bParamChanged, DWORD& error) {
  // A table shorter than 256 entries is rejected; a longer one is only logged, and just its first
  // 256 bytes are used.
  if (table == nullptr || Size < kTableSize) {
    error = kErrBadParameter;
    return FALSE;
  }
  if (Size != kTableSize) DebugPrint(3, "*** Set_Gamma_Table.Size != 256 ***");
  // Colour 0 loads the same table into front colours 1-3, and 16 into rear colours 17-19.
  // bParamChanged is only ever set here, so once one channel differs, the later channels update
  // their pad colours too.
  if (Color == 0 || Color == 16) {
    for (BYTE c = Color + 1; c <= Color + 3; ++c) SetOneTable(table, c, job, bParamChanged);
    return TRUE;
  }
  SetOneTable(table, Color, job, bParamChanged);
  return TRUE;
}

void GammaTables::SetOneTable(const BYTE* table, BYTE Color, const GammaJobState& job, bool& bParamChanged) {
  const size_t index = slot_of(Color);
  const bool rear = index >= 3;
  BYTE* target = slot(index);
  // The comparison runs before the copy; afterwards slot and table would always match.
  if (std::memcmp(target, table, kTableSize) != 0) bParamChanged = true;
  std::memcpy(target, table, kTableSize);
  // Pad colours come from the caller's table, not from the inverted or filtered slot made below.
  if (bParamChanged) SetPadColors(table, index, job);

  if (inverts_grey(job.ASICShadingTableType) && is_one_bit_mode(job.DeviceScanMode)) {
    std::transform(target, target + kTableSize, target, [](BYTE x) { return static_cast<BYTE>(255 - x); });
  }
  // The filter curve is built from the caller's table into the slot, so it replaces whatever the
  // inversion wrote.
  if (job.bModelCurves && job.APScanMode <= kScanModeGray && job.APColorFilter >= 1 && job.APColorFilter <= 3) {
    const FilterCurve& curve = kFilterCurves[job.APColorFilter - 1];
    BuildToneCurve(table, target, 1.0, curve.offset, 0, curve.white_point, 0);
  }
  // The device table has front channels only: a rear colour changes the
  // software table and the pad colours alone.
  if (rear) return;
  // A front download also sets the matching rear software slot; a rear download never touches the
  // front.
  std::memcpy(slot(index + 3), target, kTableSize);
  // When the driver applies gamma in software, the device gets the identity, so the curve is
  // applied only once.
  WriteDeviceChannel(index, job.bDriverDoGamma ? kIdentity.data() : target);
  // For grey or line-art with a filter the device does not apply itself, the channel just written
  // is copied to the other two, so every device channel carries the filtered curve.
  if (job.APScanMode <= kScanModeGray && job.APColorFilter != 0 && job.DeviceColorFilter == 0) {
    const size_t size = format_.wTableSize;
    const BYTE* from = device_.data() + index * size;
    for (size_t channel = 0; channel < 3; ++channel) {
      if (channel != index) std::memcpy(device_.data() + channel * size, from, size);
    }
  }
}

void GammaTables::SetPadColors(const BYTE* table, size_t index, const GammaJobState& job) {
  const bool rear = index >= 3;
  // Background settings override the table; otherwise the pad is the table's entry 220, and a
  // front channel sets its rear counterpart as well.
  if (job.bWhiteBackground) {
    pad_.fill(0xFF);
  } else if (job.bBlackBackground) {
    pad_.fill(0);
  } else {
    pad_[index] = table[220];
    if (!rear) pad_[index + 3] = table[220];
  }
  // For one-bit modes, the first rear pad byte (and the first front byte for a front table)
  // becomes 0xFF when entry 0 is 128 or more, and 0 otherwise; strip colour 1 or a black
  // background inverts the front byte and copies it to the rear.
  if (!is_one_bit_mode(job.APScanMode)) return;
  const BYTE first = table[0] >= 128 ? 0xFF : 0;
  pad_[3] = first;
  if (!rear) pad_[0] = first;
  if (job.wStripColor == 1 || job.bBlackBackground) {
    pad_[0] = static_cast<BYTE>(~pad_[0]);
    pad_[3] = pad_[0];
  }
}

// Values 0-255 into one channel in the device's entry width: 1-byte entries
// repeat each value (size / 256) times, wider entries are big-endian.
void GammaTables::WriteDeviceChannel(size_t channel, const BYTE* values) {
  // E.g. size 1024 with 1-byte entries gives repeat 4, so value v fills bytes 4v to 4v + 3; with
  // 2-byte entries each value is stored big-endian in 2 bytes. A format too small for 256 entries
  // leaves the channel as it was.
  const size_t size = format_.wTableSize;
  const size_t width = format_.wEntryWidth;
  if (width == 0 || size < kTableSize * width) return;
  BYTE* out = device_.data() + channel * size;
  if (width == 1) {
    const size_t repeat = size / kTableSize;
    for (size_t v = 0; v < kTableSize; ++v) std::memset(out + v * repeat, values[v], repeat);
    return;
  }
  for (size_t v = 0; v < kTableSize; ++v) store_be(out + v * width, values[v], width);
}

// Writes the device channels directly, with no change to the software tables or pad colours. Size
// counts words, so a 512-byte channel needs Size of at least 256; each word is stored high byte
// first.
BOOL GammaTables::Set_Gamma_16Bit_Table(const WORD* table, BYTE Color, WORD Size, DWORD& error) {
  const size_t bytes = format_.wTableSize;
  if (table == nullptr || Color > 3 || size_t{Size} * 2 < bytes) {
    error = kErrBadParameter;
    return FALSE;
  }
  const size_t first = Color == 0 ? 0 : Color - 1u;
  const size_t last = Color == 0 ? 2 : Color - 1u;
  for (size_t channel = first; channel <= last; ++channel) {
    BYTE* out = device_.data() + channel * bytes;
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>(i % 2 == 0 ? table[i / 2] >> 8 : table[i / 2]);
  }
  return TRUE;
}

// In colour modes the length is cut to whole pixels, leaving a trailing partial pixel unmapped.
// Other modes use one channel's table: filter 2 selects green, and 0 or any value above 3 selects
// red.
void GammaTables::ApplyGamma(BYTE* buffer, DWORD length, bool rear, BYTE APScanMode, BYTE APColorFilter) const {
  const BYTE* tables = soft_.data() + (rear ? kRearOffset : 0);
  if (is_color_mode(APScanMode)) {
    map_rgb(buffer, length - length % 3, tables);
    return;
  }
  map_bytes(buffer, length, tables + (APColorFilter >= 1 && APColorFilter <= 3 ? APColorFilter - 1u : 0u) * kTableSize);
}

}  // namespace cmddriver
