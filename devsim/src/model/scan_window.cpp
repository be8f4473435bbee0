/*
 * Parses SET WINDOW data into a ScanWindow for two layouts that share one descriptor format: the
 * 79-byte form with a 71-byte descriptor and a 29-byte vendor block, and the shorter family-4
 * form. descriptor_of checks the exact size and the header and returns the start of the
 * descriptor. parse_descriptor reads big-endian fields at fixed offsets and then rejects values
 * the profile cannot serve. Any failed check yields nullopt.
 */
#include "scan_window.h"

#include <algorithm>

#include "mk900/family4.h"
#include "wire.h"

namespace devsim {
namespace {

constexpr size_t kHeaderSize = 8;

// The descriptor after a header of zeros announcing `descriptor_length`
// bytes; null when the data are not `size` bytes or the header differs.
const BYTE* descriptor_of(std::span<const BYTE> data, size_t size, uint16_t descriptor_length) {
  if (data.size() != size) return nullptr;
  // The exact size check above also guarantees every descriptor offset read later, up to d[60], is
  // in range.
  if (std::any_of(data.begin(), data.begin() + 6, [](BYTE b) { return b != 0; })) return nullptr;
  // Bytes 6-7 hold the descriptor length big-endian, e.g. 00 47 for 71.
  if (wire::be16(&data[6]) != descriptor_length) return nullptr;
  return data.data() + kHeaderSize;
}

// The window of a descriptor (at least 62 bytes) whose vendor block is
// `vendor_length` long, validated against the profile.
std::optional<ScanWindow> parse_descriptor(const BYTE* d, BYTE vendor_length, const Mk900Profile& profile) {
  if (d[0] != 0) return std::nullopt;                                // window id
  if (d[40] != 0xFF || d[41] != vendor_length) return std::nullopt;  // vendor-specific part
  if (d[32] != 0) return std::nullopt;                               // no compression on this device

  ScanWindow w;
  w.x_res = wire::be16(&d[2]);
  w.y_res = wire::be16(&d[4]);
  w.x_start = wire::be32(&d[6]);
  w.y_start = wire::be32(&d[10]);
  w.width = wire::be32(&d[14]);
  w.length = wire::be32(&d[18]);
  w.threshold = d[23];
  w.image_comp = d[25];
  w.bits_per_pixel = d[26];
  w.halftone_index = wire::be16(&d[27]);
  w.rif = d[29];
  w.adf = d[42];
  w.cap_ex1 = d[57];
  // The counts are 24-bit, with the high byte stored apart at 59 and 60. For example, d[59] = 1
  // with 0x0000 at 45-46 gives 65536 bytes per line.
  w.bytes_per_line = uint32_t{d[59]} << 16 | wire::be16(&d[45]);
  w.line_count = uint32_t{d[60]} << 16 | wire::be16(&d[47]);

  // Both resolutions must lie in 1..the profile's maximum.
  if (w.x_res < 1 || w.x_res > profile.max_x_res() || w.y_res < 1 || w.y_res > profile.max_y_res()) {
    return std::nullopt;
  }
  if (w.bytes_per_line == 0 || w.line_count == 0) return std::nullopt;
  // Line art and halftone need 1 bit per pixel, and grey and colour need 8.
  const bool layout_ok = (w.image_comp == 0 && w.bits_per_pixel == 1) || (w.image_comp == 1 && w.bits_per_pixel == 1) ||
                         (w.image_comp == 2 && w.bits_per_pixel == 8) || (w.image_comp == 5 && w.bits_per_pixel == 8);
  if (!layout_ok) return std::nullopt;
  // The index counts the profile's halftone patterns first, then its error-diffusion entries.
  if (w.image_comp == 1 && w.halftone_index >= profile.halftone_num() + profile.error_diffusion_num()) {
    return std::nullopt;
  }
  // Without a feeder, the adf byte must select the flatbed (bits 7-6 equal to 01).
  if (!profile.has_feeder() && !w.flatbed()) return std::nullopt;
  return w;
}

}  // namespace

std::optional<ScanWindow> parse_scan_window(std::span<const BYTE> data, const Mk900Profile& profile) {
  const BYTE* d = descriptor_of(data, ScanWindow::kDataSize, 71);
  if (d == nullptr) return std::nullopt;
  // 71 descriptor bytes announced, with a 29-byte vendor block.
  return parse_descriptor(d, 29, profile);
}

std::optional<ScanWindow> parse_family4_window(std::span<const BYTE> data, const Mk900Profile& profile) {
  namespace f4 = mk900::family4;
  const BYTE* d = descriptor_of(data, f4::kWindowDataSize, f4::kWindowDescriptorSent);
  if (d == nullptr) return std::nullopt;
  return parse_descriptor(d, f4::kWindowVendorLength, profile);
}

}  // namespace devsim
