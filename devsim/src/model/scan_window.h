// The window set by SET WINDOW (79 bytes: 8-byte header, 71-byte descriptor),
// validated against the profile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "devsim/mk900_profile.h"
#include "platform/types.h"

namespace devsim {

struct ScanWindow {
  static constexpr size_t kDataSize = 79;

  uint16_t x_res = 0;
  uint16_t y_res = 0;
  uint32_t x_start = 0;  // 1/1200 inch
  uint32_t y_start = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  BYTE threshold = 128;
  BYTE image_comp = 0;  // 0 line art, 1 halftone, 2 grey, 5 colour
  BYTE bits_per_pixel = 1;
  uint16_t halftone_index = 0;
  BYTE rif = 0x03;
  BYTE adf = 0x50;
  BYTE cap_ex1 = 0;             // SetCapEx1: 0x04 continuous, 0x10 two-sided
  uint32_t bytes_per_line = 0;  // B
  uint32_t line_count = 0;      // N

  uint64_t page_bytes() const { return uint64_t{bytes_per_line} * line_count; }
  bool one_bit() const { return bits_per_pixel == 1; }
  bool colour() const { return image_comp == 5; }
  bool invert() const { return (rif & 0x80) != 0; }
  bool flatbed() const { return (adf & 0xC0) == 0x40; }
  BYTE grey_channel() const { return adf & 0x38; }
  bool continuous() const { return (cap_ex1 & 0x04) != 0; }
  bool duplex() const { return (cap_ex1 & 0x10) != 0; }
};

// Null when the data breaks a rule of the device (the caller answers 26/00).
std::optional<ScanWindow> parse_scan_window(std::span<const BYTE> data, const Mk900Profile& profile);
// The family-4 window: 70 bytes, an 8-byte header announcing 62 descriptor
// bytes, then the first 62 bytes of the descriptor (its vendor block 20 long).
std::optional<ScanWindow> parse_family4_window(std::span<const BYTE> data, const Mk900Profile& profile);

}  // namespace devsim
