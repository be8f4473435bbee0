#include "local_server_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "../local_activation.h"
#include "com_channel.h"
#include "detached_spawn.h"
#include "file_lock.h"
#include "platform/install_location.h"
#include "platform/registry.h"

namespace platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(30);
// A start holds the start lock while its server starts (the service
// manager answers within 30 s) and then waits at most kStartTimeout for the
// endpoint: another process waits for the lock a little longer than both,
// and never without end should the holder hang.
constexpr auto kStartLockWait = 3 * kStartTimeout;
constexpr auto kPoll = std::chrono::milliseconds(20);

void report(REFCLSID clsid, const std::string& path, const char* reason) {
  std::fprintf(stderr, "mk900 COM: local server \"%s\" of class %s not started: %s\n", path.c_str(),
               format_guid(clsid).c_str(), reason);
}

bool read_default(const std::string& key_path, const char* name, std::string& value) {
  RegKey key;
  return key.open(HKEY_CLASSES_ROOT, key_path) == ERROR_SUCCESS && key.get_string(name, value) == ERROR_SUCCESS &&
         !value.empty();
}

// Whether a started server has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Starts the class's server: its service, or its program. `server` is the
// program's process, or -1 for a service.
HRESULT start_server(REFCLSID clsid, pid_t& server) {
  server = -1;
  const std::string clsid_key = "CLSID\\" + format_guid(clsid);
  std::string appid, service, path;
  if (read_default(clsid_key, "AppID", appid) && read_default("AppID\\" + appid, "LocalService", service)) {
    return start_local_service(service);
  }
  if (!read_default(clsid_key + "\\LocalServer32", "", path)) return REGDB_E_CLASSNOTREG;
  if (!in_install_folders(path)) {
    report(clsid, path, "the path is not inside the root's install folders");
    return CO_E_SERVER_EXEC_FAILURE;
  }
  // Executed as one path with the argument "-Embedding".
  SpawnOptions options;
  options.arguments = {"-Embedding"};
  server = spawn_detached(path, options);
  if (server > 0) return S_OK;
  report(clsid, path, "the program could not be started");
  return CO_E_SERVER_EXEC_FAILURE;
}

bool registration_held(REFCLSID clsid) {
  UniqueFd lock;
  if (open_class_lock(clsid, "lock", lock) != ERROR_SUCCESS) return false;
  return ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;  // released as `lock` closes
}

HRESULT connected(DWORD error) {
  return error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : error == ERROR_SUCCESS ? S_OK : S_FALSE;
}

}  // namespace

HRESULT connect_or_start(REFCLSID clsid, UniqueFd& out) {
  const std::filesystem::path endpoint = class_file(clsid, "sock");
  if (const HRESULT hr = connected(connect_root_server(endpoint, out)); hr != S_FALSE) return hr;
  // A member's server would be trusted by nobody, and could not register.
  if (!uses_class_locks()) {
    std::fprintf(stderr,
                 "mk900 COM: the local server of class %s does not run: in a shared system root only the root's owner "
                 "starts it\n",
                 format_guid(clsid).c_str());
    return CO_E_SERVER_EXEC_FAILURE;
  }
  UniqueFd starting;
  if (DWORD error = open_class_lock(clsid, "start", starting)) return HRESULT_FROM_WIN32(error);
  if (!lock_within(starting.get(), kStartLockWait)) {
    if (errno != ETIMEDOUT) return HRESULT_FROM_WIN32(win32_error_from_errno(errno));
    std::fprintf(stderr, "mk900 COM: the local server of class %s not started: another start held %s for %lld s\n",
                 format_guid(clsid).c_str(), class_file(clsid, "start").c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStartLockWait).count()));
    return CO_E_SERVER_EXEC_FAILURE;
  }
  const auto deadline = Clock::now() + kStartTimeout;
  // A server in its last moments holds its registration without taking
  // connections: the new one could not register before it has gone.
  for (;;) {
    if (const HRESULT hr = connected(connect_root_server(endpoint, out)); hr != S_FALSE) return hr;
    if (!registration_held(clsid)) break;
    if (Clock::now() > deadline) return CO_E_SERVER_EXEC_FAILURE;
    std::this_thread::sleep_for(kPoll);
  }
  pid_t server = -1;
  if (const HRESULT hr = start_server(clsid, server); FAILED(hr)) return hr;
  for (;;) {
    if (const HRESULT hr = connected(connect_root_server(endpoint, out)); hr != S_FALSE) return hr;
    if ((server > 0 && ended(server)) || Clock::now() > deadline) {
      std::fprintf(stderr, "mk900 COM: the local server of class %s did not take connections\n",
                   format_guid(clsid).c_str());
      return CO_E_SERVER_EXEC_FAILURE;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace platform::detail
