// Bit tests of the driver's flag bytes and words: the INQUIRY ability bytes,
// ExtScanParam, status bytes.
#pragma once

#include "platform/types.h"

namespace cmddriver {

// Bit `n` (0 the lowest) of `value` is set.
constexpr bool bit(DWORD value, int n) { return ((value >> n) & 1u) != 0; }

}  // namespace cmddriver
