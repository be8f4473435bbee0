// The clocks the scanner object reads: wall-clock seconds since 1970 (the
// lamp warm-up hold) and today's local date (the NVM manufacturing date).
// Tests replace them to step time without waiting.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace cmddriver {

struct LocalDate {
  WORD month;  // 1..12
  WORD day;
  WORD year;  // four digits
};

struct DriverClock {
  int64_t (*seconds_since_1970)();
  LocalDate (*today)();
};

// The clock in force.
const DriverClock& driver_clock();
// Replaces the clock; null members take the system's.
void set_driver_clock(const DriverClock& clock);

}  // namespace cmddriver
