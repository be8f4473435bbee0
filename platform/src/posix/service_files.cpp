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

}  // namespace

std::filesystem::path service_file(std::string_view name, const char* suffix) {
  std::string file(name);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return SystemRoot::services_dir() / (file + "." + suffix);
}

DWORD open_service_lock(std::string_view name, UniqueFd& out) {
  const std::filesystem::path path = service_file(name, "lock");
  out.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid()) return win32_error_from_errno(errno);
  if (trusted_file(out.get())) return ERROR_SUCCESS;
  out.reset();
  return ERROR_ACCESS_DENIED;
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
