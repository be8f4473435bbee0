// 16.16 fixed-point numbers as the stand-in reads and writes them: as
// TW_FIX32 records, and as the 32-bit item of a container, which holds the
// record's bytes (Whole in the low half, Frac in the high half).
#pragma once

#include <cmath>
#include <cstring>

#include "launcher/twain_protocol.h"

namespace twain_ds {

inline TW_FIX32 ToFix32(double value) {
  const auto raw = static_cast<int32_t>(std::lround(value * 65536));
  return TW_FIX32{static_cast<TW_INT16>(raw >> 16), static_cast<TW_UINT16>(raw & 0xFFFF)};
}

inline double FromFix32(TW_FIX32 value) { return value.Whole + value.Frac / 65536.0; }

inline TW_UINT32 Fix32Item(double value) {
  const TW_FIX32 fix = ToFix32(value);
  TW_UINT32 item;
  std::memcpy(&item, &fix, sizeof item);
  return item;
}

inline double Fix32Number(TW_UINT32 item) {
  TW_FIX32 fix;
  std::memcpy(&fix, &item, sizeof fix);
  return FromFix32(fix);
}

}  // namespace twain_ds
