// Fixed-format sense data (32 bytes) as the device returns it to REQUEST SENSE.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/types.h"

namespace devsim {

using SenseData = std::array<BYTE, 32>;

namespace sense_key {
inline constexpr BYTE kNone = 0x00;  // also parameter/sequence errors and end of page
inline constexpr BYTE kMedium = 0x03;
inline constexpr BYTE kHardware = 0x04;
inline constexpr BYTE kUnitAttention = 0x06;
}  // namespace sense_key

// Response code 0x70, or 0xF0 when `information` (the end-of-page valid byte
// count, bytes 3-6) is given; additional length 24.
SenseData make_sense(BYTE key, BYTE asc, BYTE ascq, std::optional<uint32_t> information = std::nullopt);
inline SenseData no_sense() { return make_sense(0, 0, 0); }

}  // namespace devsim
