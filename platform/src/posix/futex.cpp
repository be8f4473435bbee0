/*
 * Sleeps on and wakes a 32-bit word with the futex system call, without the private flag, so it
 * works across processes. Results are ignored, and FUTEX_WAIT returns at once when the word no
 * longer holds `seen`. A wake passes INT_MAX to reach every sleeper.
 */
#include "futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace platform::detail {
namespace {

uint32_t* address(const std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

void futex_wait(const std::atomic<uint32_t>& word, uint32_t seen, std::optional<std::chrono::nanoseconds> timeout) {
  timespec relative{};
  if (timeout) {
    const auto slice = std::max(*timeout, std::chrono::nanoseconds::zero());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(slice);
    // A negative time-out becomes zero; 1.5 s becomes {1, 500000000}.
    relative = {static_cast<time_t>(secs.count()), static_cast<long>((slice - secs).count())};
  }
  ::syscall(SYS_futex, address(word), FUTEX_WAIT, seen, timeout ? &relative : nullptr, nullptr, 0);
}

void futex_wake_all(const std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, address(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform::detail
