// The device blocks of a raw-data control: the 16-byte control block (SEND
// 0x93) and the 8-byte optical-unit block (SEND 0x88) that moves the
// carriage. Pure; the core's shading calibration and the family classes
// send them.
#pragma once

#include <array>

#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

// Resolution big-endian, the three exposures and gains, RawDataMode, the
// status argument, zeros.
std::array<BYTE, 16> RawControlBlock(const RawDataControl& control, BYTE status);
// A move of `steps` (negative: backwards): byte 2 the sign in bit 7 with
// the magnitude's bits 16-22, bytes 3 and 4 its bits 8-15 and 0-7, zeros
// elsewhere.
std::array<BYTE, 8> OpticalUnitBlock(LONG steps);

}  // namespace cmddriver
