/*
 * Swaps the first and third samples of every pixel, row by row, for 24- or 48-bit images only.
 */
#include "launcher/line_swap.h"

#include <algorithm>

void SwapRedBlue(BYTE* data, size_t lines, size_t width_bytes, LONG pixel_bits) {
  if (pixel_bits != 24 && pixel_bits != 48) return;
  const size_t sample = pixel_bits == 24 ? 1 : 2;
  const size_t pixel = 3 * sample;
  for (size_t line = 0; line < lines; ++line) {
    BYTE* row = data + line * width_bytes;
    // Row padding shorter than a whole pixel is left untouched.
    for (size_t at = 0; at + pixel <= width_bytes; at += pixel) {
      std::swap_ranges(row + at, row + at + sample, row + at + 2 * sample);
    }
  }
}
