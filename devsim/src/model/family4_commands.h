// The family-4 command set as the MK900 model runs it (profiles with
// family4_commands): the command blocks whose form differs from the MK900's.
// The window is parsed by parse_family4_window (scan_window.h).
#pragma once

#include <cstdint>

#include "device.h"

namespace devsim::family4 {

// Bytes of the data-in phase a family-4 command block asks for: an image
// READ carries 32 bits of length, every other READ 24 bits.
uint32_t data_in_length(const Cdb& cdb);
// A SCAN block of the family: transfer length 1 in byte 4, and byte 5 0x40
// (the flag) or 0.
bool scan_block_ok(const Cdb& cdb);

}  // namespace devsim::family4
