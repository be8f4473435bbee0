// What a family-3 device offers for a setting, from its DeviceInformation
// stream: whether a record holds a value, else its nearest values below and
// above, and the supported value a request then takes.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace dovrin {

// Answers of CheckDeviceInfo.
inline constexpr int kInfoUnsupported = 0;  // no such record, or it offers no value (gErrorCode 123)
inline constexpr int kInfoHolds = 1;        // the record offers the value
inline constexpr int kInfoNearest = 2;      // it does not: *lower and *upper hold the nearest it offers

// Whether the record of `tag` in the stream offers `value`:
// - an array: its elements; *lower the largest below value (0 when none),
//   *upper the smallest above (all ones when none);
// - a range {min, max, step}: min, min + step, ... up to max (a step of 0:
//   min alone); *lower starts at min and *upper at max, and take the nearest
//   offered values between them (computed, not walked, so a wide range with
//   a small step answers at once);
// - a scalar integer: that one value, as a one-element array.
// A missing record, an array without elements, a range whose min lies above
// its max and any other type offer nothing: kInfoUnsupported with its log
// line and gErrorCode 123.
int CheckDeviceInfo(const BYTE* stream, uint64_t length, DWORD tag, uint64_t value, uint64_t* lower, uint64_t* upper);

// The value a request of `requested` takes after kInfoNearest: the lower one
// when it is not farther than the upper one (a tie goes low) and not 0, else
// the upper one; in 16-bit arithmetic.
WORD ChooseNearest(WORD requested, uint64_t lower, uint64_t upper);

}  // namespace dovrin
