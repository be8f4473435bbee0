/*
 * Builds the fixed-size byte blocks that carry raw data control settings and optical unit moves to
 * the device; each function returns its block by value, and bytes it does not set stay zero.
 */
#include "cmddriver/raw_control_blocks.h"

#include "cmddriver/byte_order.h"

namespace cmddriver {

// Bytes 0-1 take the resolution big-endian, which overwrites the two leading zeros of the
// initializer; bytes 2-9 take the three exposures, the three gains, the mode and the status, and
// bytes 10-15 stay zero.
std::array<BYTE, 16> RawControlBlock(const RawDataControl& c, BYTE status) {
  std::array<BYTE, 16> block = {0,       0,       c.rExposure, c.gExposure,   c.bExposure,
                                c.rGain, c.gGain, c.bGain,     c.RawDataMode, status};
  store_be(block.data(), c.resolution, 2);
  return block;
}

std::array<BYTE, 8> OpticalUnitBlock(LONG steps) {
  // Negating in unsigned arithmetic gives the magnitude without signed overflow, even for the most
  // negative LONG.
  const DWORD magnitude = steps < 0 ? 0u - static_cast<DWORD>(steps) : static_cast<DWORD>(steps);
  std::array<BYTE, 8> unit{};
  // The step count is sign and magnitude over 23 bits, with the sign in bit 7 of byte 2; for
  // example -300 (magnitude 0x12C) gives bytes 2-4 as 0x80, 0x01, 0x2C, and bits of the magnitude
  // above bit 22 are dropped.
  unit[2] = static_cast<BYTE>((steps < 0 ? 0x80 : 0) | ((magnitude >> 16) & 0x7F));
  unit[3] = static_cast<BYTE>(magnitude >> 8);
  unit[4] = static_cast<BYTE>(magnitude);
  return unit;
}

}  // namespace cmddriver
