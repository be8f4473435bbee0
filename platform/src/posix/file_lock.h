// An exclusive flock taken within a bound. flock itself waits without end,
// and in a shared root another user may hold a lock file as long as they
// like, so no process of the root waits on one without a bound.
#pragma once

#include <chrono>

namespace platform::detail {

// Takes an exclusive lock on `fd` within `bound`, looking again at short
// intervals; false with errno, ETIMEDOUT when it stayed held.
bool lock_within(int fd, std::chrono::milliseconds bound);

}  // namespace platform::detail
