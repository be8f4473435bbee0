// Locks that vouch for the owner of a named object. The owner word of a
// named mutex lives in a file that other users of a shared root may write,
// so the word alone proves nothing: the process whose thread owns the object
// also holds a lock on the byte of the object's file at the offset of that
// thread's word (thread_stamp.h). The kernel holds such a lock for an open
// file description and drops it when the last descriptor of it closes, so a
// lock lasts no longer than the process that took it, whoever wrote the
// word. A process that finds a running thread in the word but may lock its
// byte has found a word nobody vouches for; while it holds that byte, the
// thread cannot come to vouch for it.
#pragma once

#include <cstdint>

#include "platform/unix_socket.h"

namespace platform::detail {

// A new open file description of the file open as `fd`, read-write, whose
// locks are this process's alone (a forked child shares its parent's
// descriptions and their locks). Invalid with errno on failure.
UniqueFd open_own_description(int fd);

// Locks the byte of `word` through `fd` without waiting; false with errno
// EAGAIN while another description holds it. `word` must name a thread
// (thread_word_running), which keeps the offset in range.
bool lock_word_byte(int fd, uint64_t word);
// Gives that lock back.
void unlock_word_byte(int fd, uint64_t word);

}  // namespace platform::detail
