// What the service manager and a service's dispatcher share: the run files
// of a service, the lock that tells whether it runs, and the messages on
// its sockets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/service_manager.h"
#include "platform/unix_socket.h"

namespace platform::detail {

// Names the inherited control connection of a started service:
// "<socket fd> <lock fd> <service name>".
inline constexpr const char* kServiceControlVariable = "MK900_SERVICE_CONTROL";

// The longest event data a control carries.
inline constexpr DWORD kMaxEventData = 4096;

// A control on <name>.sock: this header, then data_size bytes of event data.
struct ControlRequest {
  DWORD control;
  DWORD event_type;
  DWORD data_size;
};
// The dispatcher's answer: the handler's result and the status afterwards.
struct ControlReply {
  DWORD result;
  SERVICE_STATUS status;
};

// <services dir>/<name in lower case>.<suffix>
std::filesystem::path service_file(std::string_view name, const char* suffix);

// The lock and status files are believed only when they belong to the root's
// owner or the administrator and no one else may write them. The lock is
// its user's alone (0600): no other user of a shared root opens or holds it.
//
// Opens <name>.lock (created when missing), close-on-exec;
// ERROR_ACCESS_DENIED when another user's file is in its place, unless this
// process is the root's owner or the administrator, who replaces it.
DWORD open_service_lock(std::string_view name, UniqueFd& out);
// Opens <name>.log, the service's output, for appending (created when
// missing: 0600, or 0640 with the group in a shared root), close-on-exec; a
// file of another user's is treated as above, and one of the owner's is
// refused to the administrator and back. A log that reached 1 MiB is first
// renamed <name>.log.old (replacing the one before), so that the logs of a
// service stay within about twice that and one run's output.
DWORD open_service_log(std::string_view name, UniqueFd& out);
// Replaces <name>.status with `status` and this process's id, readable by
// other users (0640 in a shared root: its members); false with
// last_error() on failure.
bool write_service_status(std::string_view name, const SERVICE_STATUS& status);
// True when the service's process is gone or has reported SERVICE_STOPPED
// (and is on its way out).
bool service_stopped(std::string_view name);
// The status the service last reported; SERVICE_STOPPED (with the last
// exit code) when its process is gone, SERVICE_START_PENDING when it runs
// and has not reported yet. Whether it runs is its lock's say for those
// who may open the lock; for other users, it runs while the process that
// wrote its status serves its control socket (so it is STOPPED to them
// until its first report).
// `pid`, when given, receives the id of the service's process (0 while it
// is stopped).
SERVICE_STATUS service_status(std::string_view name, DWORD* pid = nullptr);

}  // namespace platform::detail
