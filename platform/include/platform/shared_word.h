// Sleeping until another thread or process changes a 32-bit word, for
// state words that live in memory several processes map (a ring's block
// states): the side that changes a word wakes its sleepers, the other side
// sleeps while the word holds what it saw, with a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// Sleeps while `word` holds `seen`, at most `bound`. It may also return
// early without a change (a wake for another value, a signal): callers look
// at the word again.
void wait_while_word_is(const std::atomic<uint32_t>& word, uint32_t seen, std::chrono::milliseconds bound);
// Wakes every thread, in any process, sleeping on `word`.
void wake_word_sleepers(const std::atomic<uint32_t>& word);

}  // namespace platform
