/*
 * Implements the service control calls on POSIX: handles are heap objects recorded in one
 * process-wide set, and each entry point checks its handle with valid() before using the service
 * database or the service's run files. Starting a service spawns its image detached, passing it
 * the service lock and one end of a socket pair, both named in kServiceControlVariable, then waits
 * on the other end for a RUNNING or STOPPED report. A control connects to the service's socket,
 * sends a ControlRequest header and its data, and reads one ControlReply. The status, start,
 * control, open and delete calls first run complete_pending_delete on the name.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "detached_spawn.h"
#include "platform/install_location.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "service_database.h"
#include "service_files.h"

// A manager handle has an empty name; a service handle holds the name from the database record.
struct SC_HANDLE__ {
  bool manager = false;
  std::string name;  // of the service
};

namespace platform {
namespace {

using detail::kServiceControlVariable;
using detail::service_file;
using detail::service_stopped;

// One bound for the whole wait on a started service's reports and for each control's reply;
// passing it gives ERROR_SERVICE_REQUEST_TIMEOUT.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

// The handles given out and not yet closed, so that a stale or foreign
// handle fails with ERROR_INVALID_HANDLE instead of being used.
struct Handles {
  std::mutex mutex;
  std::set<SC_HANDLE> open;
};

Handles& handles() {
  // Allocated and never deleted, so the set stays usable while static destructors run.
  static Handles* all = new Handles;
  return *all;
}

SC_HANDLE new_handle(bool manager, std::string name) {
  auto* handle = new SC_HANDLE__{manager, std::move(name)};
  std::lock_guard lock(handles().mutex);
  handles().open.insert(handle);
  return handle;
}

bool valid(SC_HANDLE handle, bool manager) {
  std::lock_guard lock(handles().mutex);
  // The pointer is dereferenced only after the set confirms it is live. A handle of the wrong kind
  // fails too: a manager handle given as a service handle, or the reverse.
  if (handles().open.count(handle) == 0 || handle->manager != manager) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

BOOL fail(DWORD error) {
  set_last_error(error);
  return FALSE;
}

std::string text(LPCWSTR wide) { return to_utf8(wide_view(wide)); }

// Reads the status replies the started service's dispatcher sends on the
// start connection until it reports RUNNING or STOPPED.
DWORD await_start(int fd) {
  // One deadline covers all replies. Any other state, such as START_PENDING, reads the next reply.
  // A receive failure, including the service closing its end, counts as a timeout. STOPPED also
  // ends the wait with success.
  const Deadline deadline = deadline_after(kAnswerTimeout);
  for (;;) {
    SERVICE_STATUS status{};
    if (recv_exact(fd, {reinterpret_cast<BYTE*>(&status), sizeof status}, deadline) != ERROR_SUCCESS) {
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;
  }
}

DWORD start_service(const std::string& name) {
  detail::ServiceRecord record;
  if (DWORD error = detail::read_service(name, record)) return error;
  if (record.delete_pending) return ERROR_SERVICE_MARKED_FOR_DELETE;
  std::string path = record.image_path;
  // Strips one pair of enclosing quotes: "\"/opt/a b/svc\"" becomes /opt/a b/svc. The size check
  // keeps a single quote character from being taken as both ends.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (!in_install_folders(path)) {
    std::fprintf(stderr, "mk900 services: service %s not started: \"%s\" is not inside the root's install folders\n",
                 name.c_str(), path.c_str());
    return ERROR_ACCESS_DENIED;
  }
  if (::access(path.c_str(), X_OK) != 0) return win32_error_from_errno(errno);
  // The lock taken here passes to the program, which holds it for its life:
  // a second start finds the service running from this moment on.
  UniqueFd lock;
  if (DWORD error = detail::open_service_lock(name, lock)) return error;
  // A non-blocking exclusive lock that is already held means a live service holds it. The old
  // status file is removed only after this lock is taken, so a running service's status is never
  // removed.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return ERROR_SERVICE_ALREADY_RUNNING;
  std::error_code ignored;
  // With no status file, service_status reports START_PENDING until the new process writes its
  // first report.
  std::filesystem::remove(service_file(name, "status"), ignored);
  int pair[2];
  // Both ends are close-on-exec. Only the end listed in kept_fds reaches the program.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return win32_error_from_errno(errno);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  // The service's output goes to its log, never to a file another user put
  // in its place.
  UniqueFd log;
  if (DWORD error = detail::open_service_log(name, log)) return error;
  detail::SpawnOptions options;
  // The child gets the numbers of these two descriptors. For example, socket 7 and lock 5 for
  // service Foo give "MK900_SERVICE_CONTROL=7 5 Foo".
  options.kept_fds = {theirs.get(), lock.get()};
  options.output_fd = log.get();
  // A service runs in the system folder, whoever started it and from where.
  options.folder = SystemRoot::system_dir().string();
  options.extra_environment = std::string(kServiceControlVariable) + "=" + std::to_string(theirs.get()) + " " +
                              std::to_string(lock.get()) + " " + name;
  // A failed spawn is reported as a request timeout, not as its own cause.
  if (detail::spawn_detached(path, options) < 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
  // Closing this process's copies leaves the service as the only holder. If it dies before
  // reporting, the lock is released and await_start sees end of stream instead of waiting out the
  // deadline.
  theirs.reset();
  lock.reset();
  return await_start(ours.get());
}

DWORD control(const std::string& name, DWORD code, DWORD event_type, std::span<const BYTE> data,
              SERVICE_STATUS& status) {
  // More than kMaxEventData (4096) bytes is refused before any connection is made.
  if (data.size() > detail::kMaxEventData) return ERROR_INVALID_PARAMETER;
  if (service_stopped(name)) return ERROR_SERVICE_NOT_ACTIVE;
  UniqueFd connection;
  if (const DWORD error = connect_root_server(service_file(name, "sock"), connection); error != ERROR_SUCCESS) {
    if (error == ERROR_ACCESS_DENIED) return error;
    // A failed connect is checked again: a service that has meanwhile stopped is NOT_ACTIVE, and
    // one that runs but does not serve its socket cannot accept the control.
    return service_stopped(name) ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  const detail::ControlRequest request{code, event_type, static_cast<DWORD>(data.size())};
  if (send_all(connection.get(), {reinterpret_cast<const BYTE*>(&request), sizeof request}, data) != ERROR_SUCCESS) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  detail::ControlReply reply{};
  const DWORD error =
      recv_exact(connection.get(), {reinterpret_cast<BYTE*>(&reply), sizeof reply}, deadline_after(kAnswerTimeout));
  // ERROR_SEM_TIMEOUT means the deadline passed. Any other failure means the connection broke, so
  // whether the service is gone decides the error.
  if (error == ERROR_SEM_TIMEOUT) return ERROR_SERVICE_REQUEST_TIMEOUT;
  if (error != ERROR_SUCCESS) return service_stopped(name) ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SERVICE_REQUEST_TIMEOUT;
  // The status is filled whenever a reply arrived, even when the handler's result is an error.
  status = reply.status;
  return reply.result;
}

}  // namespace

BOOL control_service_with_data(SC_HANDLE service, DWORD code, DWORD event_type, std::span<const BYTE> event_data,
                               SERVICE_STATUS* status) {
  if (!valid(service, false)) return FALSE;
  // A status buffer is required even for a control that carries no data.
  if (!status) return fail(ERROR_INVALID_PARAMETER);
  detail::complete_pending_delete(service->name);
  const DWORD error = control(service->name, code, event_type, event_data, *status);
  return error == ERROR_SUCCESS ? TRUE : fail(error);
}

std::vector<BYTE> device_interface_record(const GUID& class_guid, std::u16string_view interface_path) {
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // The name is copied as UTF-16 followed by a terminator. For a 10-character path this is
  // kNameOffset + 22 bytes, but never less than the structure's size.
  const size_t size = std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), kNameOffset + (interface_path.size() + 1) * 2);
  std::vector<BYTE> record(size);
  DEV_BROADCAST_DEVICEINTERFACE_W head{static_cast<DWORD>(size), DBT_DEVTYP_DEVICEINTERFACE, 0, class_guid, {}};
  std::memcpy(record.data(), &head, kNameOffset);
  // Only the header up to dbcc_name is copied, then the characters. The terminator and any padding
  // stay zero from the vector's initialization.
  std::memcpy(record.data() + kNameOffset, interface_path.data(), interface_path.size() * 2);
  return record;
}

std::vector<BYTE> session_record(DWORD session_id) {
  const WTSSESSION_NOTIFICATION record{sizeof(WTSSESSION_NOTIFICATION), session_id};
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  return {bytes, bytes + sizeof record};
}

}  // namespace platform

using platform::fail;
using platform::text;
using platform::valid;

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
  // Only the local machine and the default database are accepted; a non-empty name for either is
  // refused.
  if ((machine && *machine) || (database && *database)) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::set_last_error(ERROR_SUCCESS);
  return platform::new_handle(true, {});
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD, DWORD service_type,
                         DWORD start_type, DWORD error_control, LPCWSTR image_path, LPCWSTR, DWORD* tag_id,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR) {
  if (!valid(manager, true)) return nullptr;
  // A tag request (non-null tag_id) is refused along with a missing name or image path.
  if (!name || !image_path || !*image_path || tag_id) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::detail::ServiceRecord record;
  record.name = text(name);
  record.display_name = display_name ? text(display_name) : record.name;
  record.image_path = text(image_path);
  record.type = service_type;
  record.start = start_type;
  record.error_control = error_control;
  // Walks a list of strings each ending in a null and ended by an empty one. For example,
  // "A\0B\0\0" gives A, then B.
  for (LPCWSTR entry = dependencies; entry && *entry; entry += platform::wide_length(entry) + 1) {
    record.dependencies.push_back(text(entry));
  }
  // Without an account the service runs as "LocalSystem".
  record.account = account ? text(account) : "LocalSystem";
  if (const DWORD error = platform::detail::create_service(record)) {
    platform::set_last_error(error);
    return nullptr;
  }
  platform::set_last_error(ERROR_SUCCESS);
  return platform::new_handle(false, record.name);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
  if (!valid(manager, true)) return nullptr;
  if (!name) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string service = text(name);
  platform::detail::complete_pending_delete(service);
  platform::detail::ServiceRecord record;
  if (const DWORD error = platform::detail::read_service(service, record)) {
    platform::set_last_error(error);
    return nullptr;
  }
  platform::set_last_error(ERROR_SUCCESS);
  // The handle takes the name as the record holds it, not the text passed in.
  return platform::new_handle(false, record.name);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(platform::handles().mutex);
  // The handle is erased and deleted while the lock is held, so no concurrent valid() can accept
  // it in between.
  if (platform::handles().open.erase(handle) == 0) return fail(ERROR_INVALID_HANDLE);
  delete handle;
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed) {
  if (!valid(service, false)) return FALSE;
  // fill_config stores the required size in *needed and returns false when size is too small.
  if (!needed) return fail(ERROR_INVALID_PARAMETER);
  platform::detail::ServiceRecord record;
  if (const DWORD error = platform::detail::read_service(service->name, record)) return fail(error);
  return platform::detail::fill_config(record, config, size, *needed) ? TRUE : fail(ERROR_INSUFFICIENT_BUFFER);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!valid(service, false)) return FALSE;
  if (!status) return fail(ERROR_INVALID_PARAMETER);
  platform::detail::complete_pending_delete(service->name);
  *status = platform::detail::service_status(service->name);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (!valid(service, false)) return FALSE;
  if (level != SC_STATUS_PROCESS_INFO) return fail(ERROR_INVALID_LEVEL);
  if (!needed) return fail(ERROR_INVALID_PARAMETER);
  *needed = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) return fail(ERROR_INSUFFICIENT_BUFFER);
  platform::detail::complete_pending_delete(service->name);
  DWORD pid = 0;
  const SERVICE_STATUS status = platform::detail::service_status(service->name, &pid);
  // The process id is 0 while the service is stopped; the service flags are always 0.
  const SERVICE_STATUS_PROCESS process{status.dwServiceType,
                                       status.dwCurrentState,
                                       status.dwControlsAccepted,
                                       status.dwWin32ExitCode,
                                       status.dwServiceSpecificExitCode,
                                       status.dwCheckPoint,
                                       status.dwWaitHint,
                                       pid,
                                       0};
  // Copied byte-wise because the caller's BYTE buffer may not be aligned for the structure.
  std::memcpy(buffer, &process, sizeof process);
  return TRUE;
}

// Start arguments are ignored; the service gets only its environment variable.
BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  if (!valid(service, false)) return FALSE;
  platform::detail::complete_pending_delete(service->name);
  const DWORD error = platform::start_service(service->name);
  return error == ERROR_SUCCESS ? TRUE : fail(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // A plain control carries event type 0 and no data.
  return platform::control_service_with_data(service, control, 0, {}, status);
}

BOOL DeleteService(SC_HANDLE service) {
  if (!valid(service, false)) return FALSE;
  platform::detail::complete_pending_delete(service->name);
  const DWORD error = platform::detail::delete_service(service->name);
  return error == ERROR_SUCCESS ? TRUE : fail(error);
}
