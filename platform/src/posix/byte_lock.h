// Locks on one byte of a file (the root's lock file of named mutexes), as
// the kernel keeps them for an open file description: the description's
// holder has the lock until it gives it back or the last descriptor of the
// description closes, which a process's death does, so a lock lasts no
// longer than the process that took it. What anyone writes into the file
// changes no lock.
#pragma once

#include <sys/types.h>

#include "platform/unix_socket.h"

namespace platform::detail {

// A new open file description of the file open as `fd`, read-write, whose
// locks are this process's alone (a forked child shares its parent's
// descriptions and their locks). Invalid with errno on failure.
UniqueFd open_own_description(int fd);

// Locks byte `byte` through `fd` without waiting; false with errno EAGAIN
// while another description holds it.
bool try_lock_byte(int fd, off_t byte);
// Locks byte `byte` through `fd`, asleep in the kernel until no other
// description holds it; false with errno on failure.
bool wait_lock_byte(int fd, off_t byte);
// Gives back the lock `fd` holds on byte `byte`, if any.
void unlock_byte(int fd, off_t byte);

}  // namespace platform::detail
