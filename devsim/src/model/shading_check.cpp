/*
 * Works out the shading table a correct host calibration would upload and compares it with the
 * uploaded one. make_model reads from the profile's calibration format the pixels per line (bytes
 * 0-1), ability byte 5, white targets (9), dark targets (15) and true-grey targets (22, 24),
 * together with the last window. From these it decides colour or grey, planar or interleaved data,
 * and whether there is a dark pass. check_shading_table maps dtq to a dark or white table and a
 * channel, checks the length, then compares each entry with dark() or gain() for its data column.
 */
#include "shading_check.h"

#include <algorithm>
#include <optional>

#include "wire.h"

namespace devsim {
namespace {

// What the calibration format and the window say about the expected tables.
struct ShadingModel {
  const Mk900Profile& profile;
  bool colour = false;
  bool planes = false;         // calibration data as three planes
  bool upload_planes = false;  // one table per channel
  bool dark_pass = false;
  unsigned ppl = 0;
  uint16_t white_target[3] = {};
  uint16_t dark_target[3] = {};

  // Colour data has three samples per pixel.
  unsigned samples() const { return colour ? 3 * ppl : ppl; }
  // Planar data holds channel column / ppl, and interleaved data holds channel column % 3. Grey is
  // always channel 0.
  unsigned channel(unsigned column) const { return !colour ? 0 : planes ? column / ppl : column % 3; }
  // All calibration lines are alike, so the trimmed mean of a column is its sample.
  unsigned sample(unsigned column, BYTE base, BYTE period) const {
    // The sample is the base plus the pixel index modulo the period (a period of 0 is taken as 1),
    // truncated to a byte. For example, base 10, period 4 and pixel 6 give 12.
    return static_cast<BYTE>(base + (column % ppl) % std::max<BYTE>(period, 1));
  }
  uint16_t dark(unsigned column) const {
    if (!dark_pass) return 0;
    const unsigned d = sample(column, profile.dark_base, profile.dark_period);
    const unsigned target = dark_target[channel(column)];
    // The dark entry is the sample above the target, floored at 0.
    return static_cast<uint16_t>(d > target ? d - target : 0);
  }
  uint16_t gain(unsigned column) const {
    // The white sample is taken one higher, then the column's dark entry is subtracted.
    uint16_t white = static_cast<uint16_t>(sample(column, profile.white_base, profile.white_period) + 1);
    white = static_cast<uint16_t>(white - dark(column));
    // gain = target × 16384 / corrected white, with the divisor at least 1, then clamped to
    // 16384..65535. For example, a target of 240 and a white of 120 give 32768.
    const uint32_t g = uint32_t{white_target[channel(column)]} * 16384 / std::max<uint16_t>(white, 1);
    return static_cast<uint16_t>(std::clamp<uint32_t>(g, 16384, 65535));
  }
  // Data column of entry j of a table holding channel `ch` only (plane) or
  // all channels pixel-interleaved.
  unsigned plane_column(unsigned ch, unsigned p) const { return planes ? ch * ppl + p : 3 * p + ch; }
  // Entry j of an interleaved table is channel j % 3 of pixel j / 3. In planar data that is column
  // (j % 3) × ppl + j / 3, e.g. 102 for j 7 and ppl 100.
  unsigned interleaved_column(unsigned j) const { return planes ? (j % 3) * ppl + j / 3 : j; }
};

ShadingModel make_model(const Mk900Profile& profile, const ScanWindow* window) {
  const auto& f = profile.calibration_format;
  const BYTE ability1 = f[5];
  ShadingModel m{profile};
  // A missing window counts as colour. As a result, the grey branch below only runs with a
  // non-null window.
  m.colour = (ability1 & 0x08) != 0 || window == nullptr || window->colour();
  m.planes = (ability1 & 0x40) != 0;
  // Tables are uploaded per channel when bit 0 is set or bit 4 is clear.
  m.upload_planes = (ability1 & 0x01) != 0 || (ability1 & 0x10) == 0;
  m.dark_pass = (ability1 & 0x04) != 0;
  m.ppl = wire::be16(&f[0]);
  for (unsigned ch = 0; ch < 3; ++ch) {
    m.white_target[ch] = wire::be16(&f[9 + 2 * ch]);
    m.dark_target[ch] = wire::be16(&f[15 + 2 * ch]);
  }
  if (!m.colour) {
    // The grey targets follow the window's grey channel: red, green, blue,
    // true grey, or green with a white target above 255 taken as 240.
    uint16_t white = m.white_target[1];
    uint16_t dark = m.dark_target[1];
    // The grey channel is taken from bits 5-3 of the window's adf byte.
    switch (window->grey_channel()) {
      case 0x08: white = m.white_target[0], dark = m.dark_target[0]; break;
      case 0x10: break;
      case 0x18: white = m.white_target[2], dark = m.dark_target[2]; break;
      case 0x30: white = wire::be16(&f[22]), dark = wire::be16(&f[24]); break;
      default: white = white > 255 ? 240 : white; break;
    }
    std::fill(std::begin(m.white_target), std::end(m.white_target), white);
    // All three grey dark targets are capped at 5.
    std::fill(std::begin(m.dark_target), std::end(m.dark_target), std::min<uint16_t>(dark, 5));
  }
  return m;
}

}  // namespace

std::string check_shading_table(const Mk900Profile& profile, const ScanWindow* window, uint16_t dtq,
                                std::span<const BYTE> table) {
  const ShadingModel m = make_model(profile, window);
  if (m.ppl == 0) return "shading without a calibration format";
  bool is_dark = false;
  unsigned entries = m.ppl;
  std::optional<unsigned> plane;  // the channel of a per-channel table
  // Per-channel colour uploads use dtq 0-2 for white and 3-5 for dark, with channel dtq % 3.
  // Interleaved colour uses 0x12 for white and 5 for dark, with 3 × ppl entries. Grey uses 5 for
  // dark and 2 or 0x11 for white.
  if (m.colour && m.upload_planes && dtq <= 5) {
    is_dark = dtq >= 3;
    plane = dtq % 3;
  } else if (m.colour && !m.upload_planes && (dtq == 5 || dtq == 0x12)) {
    is_dark = dtq == 5;
    entries = m.samples();
  } else if (!m.colour && (dtq == 5 || dtq == (m.upload_planes ? 2 : 0x11))) {
    is_dark = dtq == 5;
  } else {
    return "shading dtq " + std::to_string(dtq) + " unexpected";
  }
  // A dark table needs a dark pass in the calibration format.
  if (is_dark && !m.dark_pass) return "shading dark table without a dark pass";
  // Each entry takes two bytes.
  if (table.size() != size_t{entries} * 2) return "shading dtq " + std::to_string(dtq) + " length";
  for (unsigned j = 0; j < entries; ++j) {
    // A per-channel table maps through plane_column, an interleaved colour table through
    // interleaved_column, and grey takes the entry index as its column.
    const unsigned column = plane ? m.plane_column(*plane, j) : m.colour ? m.interleaved_column(j) : j;
    const uint16_t expected = is_dark ? m.dark(column) : m.gain(column);
    const uint16_t got = wire::be16(&table[2 * size_t{j}]);
    // Only the first mismatch is reported.
    if (got != expected) {
      return "shading dtq " + std::to_string(dtq) + " entry " + std::to_string(j) + " is " + std::to_string(got) +
             ", expected " + std::to_string(expected);
    }
  }
  return {};
}

}  // namespace devsim
