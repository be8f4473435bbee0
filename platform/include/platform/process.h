// Ids of the current process and thread, and whether a process still runs.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

DWORD current_process_id();
// The kernel's id of the calling thread (unique across processes while the
// thread runs), as the system logs thread ids.
DWORD current_thread_id();
// True while a process with this id exists (also one we may not signal).
bool process_alive(DWORD pid);

// A process as the kernel tells it apart: its id and the moment it started,
// which a later process that is given the same id does not share.
struct ProcessStamp {
  DWORD pid = 0;
  ULONGLONG start = 0;  // clock ticks after boot; 0 when unknown
};
// The calling process's stamp.
ProcessStamp current_process_stamp();
// True while the process of `stamp` runs: false once it has ended (also
// while its parent has not yet collected it) and once its id belongs to a
// later process. A stamp without a start compares the id alone.
bool process_running(const ProcessStamp& stamp);
// Physical memory of the machine in bytes.
ULONGLONG total_physical_memory();
// Processors the calling process may run on (its affinity), at least 1.
DWORD available_processors();
// Raises the number of files the calling process may hold open toward
// `wanted`, as far as the system's hard limit allows (never lowering it);
// the limit in force afterwards.
size_t raise_open_file_limit(size_t wanted);

}  // namespace platform
