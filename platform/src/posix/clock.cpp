/*
 * Provides Win32-style time functions from POSIX clocks. The counter and the tick counts come from
 * CLOCK_MONOTONIC in nanoseconds, while wall time is CLOCK_REALTIME broken down to local or UTC
 * fields.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace platform {
namespace {

constexpr LONGLONG kNanosPerSecond = 1'000'000'000;

LONGLONG now_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  // For example, 2 s plus 5 ns gives 2'000'000'005.
  return static_cast<LONGLONG>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

SYSTEMTIME broken_down(bool local) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  if (local) {
    localtime_r(&ts.tv_sec, &parts);
  } else {
    gmtime_r(&ts.tv_sec, &parts);
  }
  // tm counts years from 1900 and months from 0, so both are shifted here; the day of the week
  // stays 0 for Sunday, and milliseconds come from the nanoseconds.
  return SYSTEMTIME{static_cast<WORD>(parts.tm_year + 1900), static_cast<WORD>(parts.tm_mon + 1),
                    static_cast<WORD>(parts.tm_wday),        static_cast<WORD>(parts.tm_mday),
                    static_cast<WORD>(parts.tm_hour),        static_cast<WORD>(parts.tm_min),
                    static_cast<WORD>(parts.tm_sec),         static_cast<WORD>(ts.tv_nsec / 1'000'000)};
}

}  // namespace

SYSTEMTIME local_time() { return broken_down(true); }
SYSTEMTIME utc_time() { return broken_down(false); }

LONGLONG performance_counter() { return now_ns(CLOCK_MONOTONIC); }
// The counter counts nanoseconds, so its frequency is 10^9 per second.
LONGLONG performance_frequency() { return kNanosPerSecond; }

ULONGLONG tick_count64() { return static_cast<ULONGLONG>(now_ns(CLOCK_MONOTONIC) / 1'000'000); }
// The cast keeps the low 32 bits, so the value wraps to 0 about every 49.7 days.
DWORD tick_count() { return static_cast<DWORD>(tick_count64()); }

void sleep_ms(DWORD milliseconds) {
  // A zero wait gives up the processor instead of sleeping.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  // nanosleep writes the time still left into `left`, so after a signal only the rest of the wait
  // is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
