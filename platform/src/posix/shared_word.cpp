/*
 * Blocks on and wakes threads waiting on a shared 32-bit atomic word through the futex helpers.
 */
#include "platform/shared_word.h"

#include "futex.h"

namespace platform {

void wait_while_word_is(const std::atomic<uint32_t>& word, uint32_t seen, std::chrono::milliseconds bound) {
  if (word.load(std::memory_order_acquire) != seen) return;
  detail::futex_wait(word, seen, bound);
}

void wake_word_sleepers(const std::atomic<uint32_t>& word) { detail::futex_wake_all(word); }

}  // namespace platform
