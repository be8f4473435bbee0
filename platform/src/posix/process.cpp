#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "thread_stamp.h"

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

namespace {

// The state letter and start time of /proc/<pid>/stat; false when the
// process is gone. The command name (field 2) may hold blanks and
// parentheses, so the fields are counted from its last ')'.
bool read_stat(DWORD pid, char& state, ULONGLONG& start) {
  char path[32];
  std::snprintf(path, sizeof(path), "/proc/%u/stat", static_cast<unsigned>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do n = ::read(fd, text, sizeof(text) - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == '\0') return false;
  state = p[2];
  // After ") " come the state (field 3) and fields 4 to 21; 22 is the start.
  p += 2;
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (p == nullptr) return false;
    ++p;
  }
  char* end = nullptr;
  start = std::strtoull(p, &end, 10);
  return end != p;
}

constexpr uint64_t kStartBits = 0xFFFFFFFFull;

std::atomic<uint32_t> g_fork_generation{0};
// Counted in the child before fork returns there.
[[maybe_unused]] const int g_fork_counting =
    ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

namespace detail {

uint32_t fork_generation() { return g_fork_generation.load(std::memory_order_relaxed); }

uint64_t current_thread_word() {
  // Made again in a forked child, whose one thread is another thread.
  thread_local uint32_t made_at = 0;
  thread_local uint64_t word = 0;
  if (word == 0 || made_at != fork_generation()) {
    const auto tid = static_cast<DWORD>(syscall(SYS_gettid));
    char state = 0;
    ULONGLONG start = 0;
    read_stat(tid, state, start);
    word = (uint64_t{tid} << 32) | (start & kStartBits);
    made_at = fork_generation();
  }
  return word;
}

bool thread_word_running(uint64_t word) {
  const DWORD tid = static_cast<DWORD>(word >> 32);
  if (tid == 0 || tid > static_cast<DWORD>(INT32_MAX)) return false;
  char state = 0;
  ULONGLONG start = 0;
  // /proc/<tid> answers for every thread, not only for a process's first.
  // Where it hides other users' threads, the id alone tells: a thread that
  // still seems to run keeps what it holds, which waits then time out on.
  if (!read_stat(tid, state, start)) return process_alive(tid);
  return (start & kStartBits) == (word & kStartBits) && state != 'Z' && state != 'X';
}

}  // namespace detail

ProcessStamp current_process_stamp() {
  const DWORD pid = current_process_id();
  char state = 0;
  ULONGLONG start = 0;
  read_stat(pid, state, start);
  return ProcessStamp{pid, start};
}

bool process_running(const ProcessStamp& stamp) {
  // A stamp without a start (no process file system) tells only the id.
  if (stamp.start == 0) return process_alive(stamp.pid);
  if (stamp.pid == 0 || stamp.pid > static_cast<DWORD>(INT32_MAX)) return false;
  char state = 0;
  ULONGLONG start = 0;
  // 'Z' ended and waits for its parent; 'X' is being removed.
  return read_stat(stamp.pid, state, start) && start == stamp.start && state != 'Z' && state != 'X';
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

size_t raise_open_file_limit(size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace platform
