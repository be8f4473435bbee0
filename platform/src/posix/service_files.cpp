#include "service_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "owned_run_files.h"
#include "platform/system_root.h"
#include "stray_entries.h"

namespace platform::detail {
namespace {

// A service's log that has reached this size when the service starts is
// kept as <name>.log.old (replacing an older one) and a new log begins.
constexpr off_t kServiceLogBound = 1 << 20;

// What <name>.status holds: the status the service last reported and the
// id of the service's process, which serves the control socket.
struct StatusRecord {
  SERVICE_STATUS status;
  DWORD pid;
};

// The service's last record, and the user who wrote it, when a trusted
// file holds one.
std::optional<StatusRecord> read_status(std::string_view name, uid_t& writer) {
  UniqueFd file(::open(service_file(name, "status").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  StatusRecord record{};
  struct stat st {};
  if (!file.valid() || !trusted_file(file.get()) || ::fstat(file.get(), &st) != 0 ||
      ::read(file.get(), &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
    return std::nullopt;
  }
  writer = st.st_uid;
  return record;
}

// Whether the service runs. Its lock tells those who may open it (the
// root's owner, whose processes hold it); another user of a shared root
// learns it from what only the running service makes: its status file
// and its control socket.
bool service_running(std::string_view name, const std::optional<StatusRecord>& record, uid_t writer) {
  if (const std::optional<bool> held = lock_held(service_file(name, "lock"))) return *held;
  return record && record->status.dwCurrentState != SERVICE_STOPPED &&
         holds_socket(service_file(name, "sock"), static_cast<pid_t>(record->pid), writer);
}

}  // namespace

std::filesystem::path service_file(std::string_view name, const char* suffix) {
  std::string file(name);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return SystemRoot::services_dir() / (file + "." + suffix);
}

DWORD open_service_lock(std::string_view name, UniqueFd& out) {
  return open_owner_lock(service_file(name, "lock"), out);
}

DWORD open_service_log(std::string_view name, UniqueFd& out) {
  const std::filesystem::path log = service_file(name, "log");
  if (DWORD error = open_owner_log(log, out)) return error;
  struct stat st {};
  if (::fstat(out.get(), &st) == 0 && st.st_size >= kServiceLogBound) {
    const std::filesystem::path old = service_file(name, "log.old");
    // A log that cannot be moved aside is written on rather than keep the
    // service from starting. Whatever another user put at the old log's
    // name is replaced, or taken away first (stray_entries.h).
    if (place_past_strays(old, [&] { return ::rename(log.c_str(), old.c_str()); }) == 0) {
      return open_owner_log(log, out);
    }
  }
  return ERROR_SUCCESS;
}

bool write_service_status(std::string_view name, const SERVICE_STATUS& status) {
  const StatusRecord record{status, static_cast<DWORD>(::getpid())};
  return replace_status_file(service_file(name, "status"), {reinterpret_cast<const BYTE*>(&record), sizeof record},
                             0644);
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
