// The system clocks behind DriverClock.
#include "cmddriver/driver_clock.h"

#include <ctime>

#include "platform/clock.h"

namespace cmddriver {
namespace {

int64_t system_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

LocalDate system_today() {
  const SYSTEMTIME now = platform::local_time();
  // LocalDate is filled in the order month, day, year.
  return {now.wMonth, now.wDay, now.wYear};
}

// Starts on the system clocks; set_driver_clock can replace either function.
DriverClock g_clock{system_seconds, system_today};

}  // namespace

const DriverClock& driver_clock() { return g_clock; }

void set_driver_clock(const DriverClock& clock) {
  // A null field puts back the system function, so a clock with both fields null restores the
  // defaults.
  g_clock.seconds_since_1970 = clock.seconds_since_1970 != nullptr ? clock.seconds_since_1970 : system_seconds;
  g_clock.today = clock.today != nullptr ? clock.today : system_today;
}

}  // namespace cmddriver
