// Sleeping on a 32-bit word until another thread or process changes it. The
// word may live in memory shared between processes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::detail {

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// Sleeps while `word` holds `seen`, at most `timeout` (none: no limit). It may
// also return early without a change; callers look again.
void futex_wait(const std::atomic<uint32_t>& word, uint32_t seen,
                std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
// Wakes every thread sleeping on `word`.
void futex_wake_all(const std::atomic<uint32_t>& word);

}  // namespace platform::detail
