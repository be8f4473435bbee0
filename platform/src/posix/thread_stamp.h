// Threads as the kernel tells them apart, in one word that an atomic
// compare-and-swap in shared memory can hold: the thread id in the high
// half, the low 32 bits of the thread's start time (clock ticks after boot)
// in the low half. A later thread given the same id started later, so its
// word differs. Owners of locks in memory that other users may write are
// recorded so: a word holds no pointer, and any value in it is harmless.
#pragma once

#include <cstdint>

namespace platform::detail {

// The calling thread's word; never 0.
uint64_t current_thread_word();
// 0 in a process started by a program, and one more in a forked child than
// in its parent when it forked: what a process made of itself (its threads'
// words, its own open file descriptions) is made again when it changes,
// without asking the kernel on every use.
uint32_t fork_generation();
// False once the thread of `word` has ended (or its process has, also while
// that waits for its parent), and for a word no thread has.
bool thread_word_running(uint64_t word);

}  // namespace platform::detail
