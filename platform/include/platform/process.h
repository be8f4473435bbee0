// Ids of the current process and thread, and whether a process still runs.
#pragma once

#include "platform/types.h"

namespace platform {

DWORD current_process_id();
// The kernel's id of the calling thread (unique across processes while the
// thread runs), as the system logs thread ids.
DWORD current_thread_id();
// True while a process with this id exists (also one we may not signal).
bool process_alive(DWORD pid);
// Physical memory of the machine in bytes.
ULONGLONG total_physical_memory();
// Processors the calling process may run on (its affinity), at least 1.
DWORD available_processors();

}  // namespace platform
