// The backing plate a sheet-feeder unit scans against, as READ 0x9B delivers
// it: a fixed pattern per line and byte, so a host's copy can be checked
// byte for byte. Lines are counted from the last SET WINDOW on, across READs:
// a duplex host's second READ receives the lines after the front ones.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace devsim {

// Byte `column` of background line `line`.
constexpr BYTE background_byte(uint32_t line, uint32_t column) {
  return static_cast<BYTE>(0x80 + (line * 16 + column) % 0x70);
}

}  // namespace devsim
