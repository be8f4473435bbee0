#include "service_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file_replacement.h"
#include "platform/system_root.h"
#include "root_sharing.h"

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

// Whether the open file `fd` may be a service's lock: a plain file of the
// root's owner or the administrator that no one else may open, so that no
// other user holds it. One of this process's user that others could open (an
// earlier version made it so) is made private first.
bool private_lock(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SystemRoot::trusted_user(st.st_uid)) return false;
  return (st.st_mode & 077) == 0 || (st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0);
}

constexpr int kReclaimAttempts = 4;

// A service's log that has reached this size when the service starts is
// kept as <name>.log.old (replacing an older one) and a new log begins.
constexpr off_t kServiceLogBound = 1 << 20;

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

// What <name>.status holds: the status the service last reported and the
// id of the service's process, which serves the control socket.
struct StatusRecord {
  SERVICE_STATUS status;
  DWORD pid;
};

// The service's last record, and the user who wrote it, when a trusted
// file holds one.
std::optional<StatusRecord> read_status(std::string_view name, uid_t& writer) {
  UniqueFd file(::open(service_file(name, "status").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  StatusRecord record{};
  struct stat st {};
  if (!file.valid() || !trusted_file(file.get()) || ::fstat(file.get(), &st) != 0 ||
      ::read(file.get(), &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
    return std::nullopt;
  }
  writer = st.st_uid;
  return record;
}

// Whether the process that wrote `record` still serves the service's
// control socket. The kernel vouches for the listener's process and user,
// which no other user can fake, and a socket outlives no service: it is
// refused once its process is gone.
bool writer_serves(std::string_view name, const StatusRecord& record, uid_t writer) {
  const std::filesystem::path socket = service_file(name, "sock");
  struct stat st {};
  UniqueFd connection;
  PeerCredentials peer;
  return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == writer &&
         connect_unix(socket, connection) == ERROR_SUCCESS &&
         peer_credentials(connection.get(), peer) == ERROR_SUCCESS && peer.uid == writer && peer.pid == record.pid;
}

// Whether the service runs. Its lock tells those who may open it (the
// root's owner, whose processes hold it); another user of a shared root
// learns it from what only the running service makes: its status file
// and its control socket.
bool service_running(std::string_view name, const std::optional<StatusRecord>& record, uid_t writer) {
  UniqueFd lock(::open(service_file(name, "lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (lock.valid()) {
    return trusted_file(lock.get()) && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;  // released as `lock` closes
  }
  return errno == EACCES && record && record->status.dwCurrentState != SERVICE_STOPPED &&
         writer_serves(name, *record, writer);
}

}  // namespace

std::filesystem::path service_file(std::string_view name, const char* suffix) {
  std::string file(name);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return SystemRoot::services_dir() / (file + "." + suffix);
}

DWORD open_service_lock(std::string_view name, UniqueFd& out) {
  return open_reclaiming(service_file(name, "lock"), O_RDWR, 0600, private_lock, out);
}

DWORD open_service_log(std::string_view name, UniqueFd& out) {
  const std::filesystem::path log = service_file(name, "log");
  if (DWORD error = open_reclaiming(log, O_WRONLY | O_APPEND, 0600, own_file, out)) return error;
  struct stat st {};
  if (::fstat(out.get(), &st) == 0 && st.st_size >= kServiceLogBound) {
    const std::filesystem::path old = service_file(name, "log.old");
    // A log that cannot be moved aside is written on rather than keep the
    // service from starting.
    if (::rename(log.c_str(), old.c_str()) == 0) {
      if (DWORD error = open_reclaiming(log, O_WRONLY | O_APPEND, 0600, own_file, out)) return error;
    }
  }
  // Members of a shared root read the log; only the service writes it.
  return shares_files_in(SystemRoot::services_dir()) ? share_new_file(out.get(), 0640) : ERROR_SUCCESS;
}

bool write_service_status(std::string_view name, const SERVICE_STATUS& status) {
  const StatusRecord record{status, static_cast<DWORD>(::getpid())};
  return replace_file(service_file(name, "status"), {reinterpret_cast<const BYTE*>(&record), sizeof record}, 0644);
}

SERVICE_STATUS service_status(std::string_view name, DWORD* pid) {
  uid_t writer = 0;
  const std::optional<StatusRecord> record = read_status(name, writer);
  SERVICE_STATUS status =
      record ? record->status : SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  if (!service_running(name, record, writer)) {
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwControlsAccepted = 0;
    status.dwCheckPoint = status.dwWaitHint = 0;
  }
  if (pid) *pid = status.dwCurrentState == SERVICE_STOPPED || !record ? 0 : record->pid;
  return status;
}

bool service_stopped(std::string_view name) { return service_status(name).dwCurrentState == SERVICE_STOPPED; }

}  // namespace platform::detail
