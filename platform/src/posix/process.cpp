#include "platform/process.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

DWORD current_process_id() { return static_cast<DWORD>(getpid()); }

DWORD current_thread_id() {
  thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

bool process_alive(DWORD pid) {
  // 0 and values past pid_t would address process groups or fail oddly.
  if (pid == 0 || pid > static_cast<DWORD>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

ULONGLONG total_physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<ULONGLONG>(pages) * static_cast<ULONGLONG>(page_size) : 0;
}

DWORD available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<DWORD>(count) : 1;
}

}  // namespace platform
