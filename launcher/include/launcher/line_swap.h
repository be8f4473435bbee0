// The red-blue swap of raw colour lines: the source delivers RGB, the
// launcher takes BGR.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Swaps red and blue in `lines` lines of `width_bytes` bytes at `data`:
// bytes 0 and 2 of every 3-byte group for 24 bits per pixel, the 16-bit
// samples 0 and 2 of every 6-byte pixel for 48. Other depths are left as
// they are.
void SwapRedBlue(BYTE* data, size_t lines, size_t width_bytes, LONG pixel_bits);
