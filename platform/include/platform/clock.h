// Wall-clock time broken down as SYSTEMTIME, a monotonic high-resolution
// counter with its frequency, tick counts and sleeping.
#pragma once

#include "platform/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

namespace platform {

// The current local time, all fields (milliseconds included) from one clock
// read, so the milliseconds always belong to the second shown.
SYSTEMTIME local_time();
SYSTEMTIME utc_time();

// A monotonic counter in units of performance_frequency() per second, as
// QueryPerformanceCounter gives.
LONGLONG performance_counter();
LONGLONG performance_frequency();

// Milliseconds since boot on a monotonic clock; the 32-bit form wraps after
// about 49.7 days, as GetTickCount does.
DWORD tick_count();
ULONGLONG tick_count64();

// Sleeps at least `milliseconds` (0 yields the processor).
void sleep_ms(DWORD milliseconds);

}  // namespace platform
