// The pieces of the settings change (CQRMScannerSettingsBase::SetCurrent)
// that stand on their own: the range rule's fixed-point judgement and the
// text of an adjusted value.
//
// Range values are fixed point: the number times 10^6, truncated toward
// zero. A value is valid when lo <= v <= hi and (v - lo) is a multiple of the
// step; an invalid one becomes lo below the range, hi above it, and else the
// grid value at or below it. Text that is not, as a whole, a plain decimal
// (a sign, digits, optionally "." and digits, blanks around it) counts as
// below the range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace lld {

// The text an invalid value is replaced by; nothing when `text` is valid.
std::optional<std::u16string> AdjustRangeValue(std::u16string_view text, int64_t lo, int64_t hi, int64_t step);

// A fixed-point value as text in the "C" locale: a whole number when step
// and minimum are whole, else with as many decimals as the step and minimum
// need (a part of 0 counting 6, at least 1).
std::u16string FormatRangeValue(int64_t value, int64_t minimum, int64_t step);

// The timer values of the new settings, handed to the model's timers only
// when the change succeeded.
struct TimerValues {
  DWORD sleep = 0;
  DWORD off = 0;
  bool has_off = false;
};

}  // namespace lld
