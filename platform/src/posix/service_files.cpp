#include "service_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/system_root.h"

namespace platform::detail {
namespace {

// Whether the open file `fd` may be believed: a plain file of the root's
// owner or the administrator that no one else may write. A file another
// user of a shared root put in a service's place says nothing.
bool trusted_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SystemRoot::trusted_user(st.st_uid) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the open file `fd` is a plain file of this process's user.
bool own_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

constexpr int kReclaimAttempts = 4;

// Opens `path` with `flags`, creating it with `mode` and never through a
// link, when `usable` accepts the file. A file of another user's under the
// name (put there before the service first ran) is removed by the root's
// owner or the administrator, whose folder it is, and made anew; any other
// file that `usable` refuses is ERROR_ACCESS_DENIED.
DWORD open_reclaiming(const std::filesystem::path& path, int flags, mode_t mode, bool (*usable)(int), UniqueFd& out) {
  for (int attempt = 0; attempt < kReclaimAttempts; ++attempt) {
    out.reset(::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!out.valid()) return win32_error_from_errno(errno);
    if (usable(out.get())) return ERROR_SUCCESS;
    struct stat st {};
    const bool foreign = ::fstat(out.get(), &st) == 0 && !SystemRoot::trusted_user(st.st_uid);
    out.reset();
    if (!foreign || !SystemRoot::trusted_user(::geteuid()) || ::unlink(path.c_str()) != 0) break;
  }
  return ERROR_ACCESS_DENIED;
}

}  // namespace

std::filesystem::path service_file(std::string_view name, const char* suffix) {
  std::string file(name);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return SystemRoot::services_dir() / (file + "." + suffix);
}

DWORD open_service_lock(std::string_view name, UniqueFd& out) {
  return open_reclaiming(service_file(name, "lock"), O_RDWR, 0644, trusted_file, out);
}

DWORD open_service_log(std::string_view name, UniqueFd& out) {
  return open_reclaiming(service_file(name, "log"), O_WRONLY | O_APPEND, 0640, own_file, out);
}

bool service_running(std::string_view name) {
  // Read access is enough to test a lock: other users may ask too.
  UniqueFd lock(::open(service_file(name, "lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return lock.valid() && trusted_file(lock.get()) &&
         ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;  // released as `lock` closes
}

SERVICE_STATUS service_status(std::string_view name) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  UniqueFd file(::open(service_file(name, "status").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  SERVICE_STATUS reported{};
  if (file.valid() && trusted_file(file.get()) &&
      ::read(file.get(), &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported)) {
    status = reported;
  }
  if (!service_running(name)) {
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwControlsAccepted = 0;
    status.dwCheckPoint = status.dwWaitHint = 0;
  }
  return status;
}

bool service_stopped(std::string_view name) { return service_status(name).dwCurrentState == SERVICE_STOPPED; }

}  // namespace platform::detail
