// The library's start and end in a process.
//
// Load: the common component folder is put in front of the process's Path,
// and an exit handler is registered that marks the process as exiting.
// Unload: when the host unloads the library, every device still open is
// closed (the command driver is still loaded then: the binding holds it) and
// destroyed. At process exit only the semaphore counts this process holds
// are given back, and nothing in the command driver is called.
#pragma once

namespace lld {

// True once the process has begun to exit.
bool ProcessExiting();

}  // namespace lld
