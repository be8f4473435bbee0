#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {
namespace {

TEST(Process, IdsDistinguishProcessesAndThreads) {
  EXPECT_EQ(current_process_id(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(current_thread_id(), current_process_id());  // the main thread
  DWORD other = 0;
  std::thread([&] { other = current_thread_id(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, current_thread_id());
}

TEST(Process, AliveUntilReaped) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Runs until the parent closes its end of the pipe.
    close(pipe_fds[1]);
    char c;
    _exit(read(pipe_fds[0], &c, 1) == 0 ? 0 : 1);
  }
  close(pipe_fds[0]);
  EXPECT_TRUE(process_alive(static_cast<DWORD>(child)));
  close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_alive(static_cast<DWORD>(child)));

  EXPECT_TRUE(process_alive(current_process_id()));
  EXPECT_TRUE(process_alive(1));  // init: alive though we may not signal it
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(0xFFFFFFFFu));  // would be -1: every process
}

TEST(Process, PhysicalMemoryIsReported) { EXPECT_GT(total_physical_memory(), 64ull << 20); }

TEST(Process, AvailableProcessorsFollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(available_processors(), static_cast<DWORD>(CPU_COUNT(&all)));
  // Restricted to its first processor, the process sees one.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(available_processors(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

TEST(Clock, BrokenDownTimesMatchTheCalendar) {
  // The bracket reads the clock utc_time() reads: std::time may come from a
  // coarser clock that lags it across a second boundary.
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const std::time_t before = now();
  const SYSTEMTIME utc = utc_time();
  const std::time_t after = now();
  std::tm expect{};
  gmtime_r(&before, &expect);
  EXPECT_EQ(utc.wYear, expect.tm_year + 1900);
  EXPECT_GE(utc.wMonth, 1);
  EXPECT_LE(utc.wMonth, 12);
  EXPECT_LE(utc.wDayOfWeek, 6);
  EXPECT_LT(utc.wMilliseconds, 1000);
  if (before == after) {  // no second boundary between the reads
    EXPECT_EQ(utc.wSecond, expect.tm_sec);
    EXPECT_EQ(utc.wDay, expect.tm_mday);
    EXPECT_EQ(utc.wDayOfWeek, expect.tm_wday);
  }

  setenv("TZ", "Asia/Kolkata", 1);  // +05:30, no daylight saving
  tzset();
  const SYSTEMTIME a = utc_time();
  const SYSTEMTIME local = local_time();
  const int utc_minutes = a.wHour * 60 + a.wMinute;
  const int local_minutes = local.wHour * 60 + local.wMinute;
  const int shift = ((local_minutes - utc_minutes) % 1440 + 1440) % 1440;
  EXPECT_TRUE(shift == 330 || shift == 331) << shift;
  unsetenv("TZ");
  tzset();
}

TEST(Clock, CountersAreMonotonicAndSleepWaitsAtLeastItsTime) {
  EXPECT_EQ(performance_frequency(), 1'000'000'000);
  const LONGLONG start = performance_counter();
  const ULONGLONG ticks = tick_count64();
  sleep_ms(20);
  const LONGLONG elapsed = performance_counter() - start;
  EXPECT_GE(elapsed, performance_frequency() / 50);
  EXPECT_GE(tick_count64() - ticks, 19u);
  // The 32-bit count is the low half of the 64-bit one, read between two
  // reads of it (a millisecond may pass between the calls).
  const ULONGLONG before = tick_count64();
  const DWORD low = tick_count();
  const ULONGLONG after = tick_count64();
  EXPECT_LE(static_cast<DWORD>(low - static_cast<DWORD>(before)), static_cast<DWORD>(after - before));
  sleep_ms(0);
}

}  // namespace
}  // namespace platform
