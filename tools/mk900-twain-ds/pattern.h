// The page of the pattern backend: every byte is a function of its row,
// column and channel, so that a reader can recompute any line.
#pragma once

#include <cstdint>
#include <cstring>

namespace twain_ds {

// A sample of a grey (channel 0) or colour pixel (channels 0 red, 1 green,
// 2 blue, each different).
constexpr uint8_t PatternSample(uint32_t row, uint32_t column, unsigned channel) {
  return static_cast<uint8_t>(row * 3 + column * 5 + channel * 71 + ((row >> 3) ^ (column >> 2)) * 17);
}

// A line-art pixel: true for white.
constexpr bool PatternWhite(uint32_t row, uint32_t column) { return ((row / 4 + column / 4 + row * column) & 1) == 0; }

// The bytes of a line of `width` pixels at `bits_per_pixel` (1, 8 or 24),
// padded with zeros to a multiple of 4.
constexpr uint32_t PatternStride(uint32_t width, unsigned bits_per_pixel) {
  return static_cast<uint32_t>(((uint64_t{width} * bits_per_pixel + 7) / 8 + 3) / 4 * 4);
}

// Writes row `row` into `out` (PatternStride bytes): line art most
// significant bit first with 0 for black, colour in red, green, blue order.
inline void PatternRow(uint32_t row, uint32_t width, unsigned bits_per_pixel, uint8_t* out) {
  std::memset(out, 0, PatternStride(width, bits_per_pixel));
  for (uint32_t column = 0; column < width; ++column) {
    switch (bits_per_pixel) {
      case 1:
        if (PatternWhite(row, column)) out[column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
        break;
      case 8: out[column] = PatternSample(row, column, 0); break;
      default:
        for (unsigned channel = 0; channel < 3; ++channel)
          out[column * 3 + channel] = PatternSample(row, column, channel);
    }
  }
}

}  // namespace twain_ds
