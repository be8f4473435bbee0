// The service program of the service manager's tests. It enters the
// dispatcher, reports its states, registers for still-image device events
// and records every control it receives in <ProgramData>/<name>.controls,
// one line each: "<control> <event type> <main|other thread> [<detail>]".
//
// MK900_TEST_SERVICE chooses a misbehaviour: "exit" ends at once and
// "silent" waits (while its program file exists, at most a minute), both without
// entering the dispatcher; "slow-stop" stays STOP_PENDING for a second
// after a stop; "fail-start" enters the dispatcher and reports STOPPED with
// exit code 1064 instead of running. Run by hand, it prints "dispatcher error <n>".
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/device/still_image.h"
#include "platform/device_notification.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

constexpr DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE;

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
std::string g_name;
std::mutex g_mutex;
std::condition_variable g_stopped;
bool g_stop = false;
bool g_slow_stop = false;
bool g_fail_start = false;
constexpr DWORD kFailedStartExitCode = 1064;  // ERROR_EXCEPTION_IN_SERVICE

void report(DWORD state, DWORD exit_code = 0) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? kAccepted : 0, exit_code, 0, 0, 0};
  SetServiceStatus(g_status_handle, &status);
}

std::string detail(DWORD control, const void* data) {
  if (!data) return "";
  if (control == SERVICE_CONTROL_DEVICEEVENT) {
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    return " name=" + platform::to_utf8(platform::wide_view(record->dbcc_name));
  }
  if (control == SERVICE_CONTROL_SESSIONCHANGE) {
    return " session=" + std::to_string(static_cast<const WTSSESSION_NOTIFICATION*>(data)->dwSessionId);
  }
  return "";
}

DWORD handler(DWORD control, DWORD event_type, LPVOID data, LPVOID) {
  const bool main_thread = platform::current_thread_id() == static_cast<DWORD>(::getpid());
  std::ofstream(platform::SystemRoot::common_app_data_dir() / (g_name + ".controls"), std::ios::app)
      << control << " " << event_type << " " << (main_thread ? "main" : "other") << detail(control, data) << "\n";
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      report(SERVICE_STOP_PENDING);
      std::lock_guard lock(g_mutex);
      g_stop = true;
      g_stopped.notify_all();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_DEVICEEVENT:
    case SERVICE_CONTROL_SESSIONCHANGE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void service_main(DWORD, LPWSTR* argv) {
  g_name = platform::to_utf8(platform::wide_view(argv[0]));
  g_status_handle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (!g_status_handle) return;
  report(SERVICE_START_PENDING);
  if (g_fail_start) {
    report(SERVICE_STOPPED, kFailedStartExitCode);
    return;
  }
  DEV_BROADCAST_DEVICEINTERFACE_W filter{
      sizeof filter, DBT_DEVTYP_DEVICEINTERFACE, 0, *platform::parse_guid(platform::kStillImageClassGuid), {}};
  HDEVNOTIFY notification = RegisterDeviceNotificationW(g_status_handle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
  report(SERVICE_RUNNING);
  {
    std::unique_lock lock(g_mutex);
    g_stopped.wait(lock, [] { return g_stop; });
  }
  if (notification) UnregisterDeviceNotification(notification);
  if (g_slow_stop) std::this_thread::sleep_for(std::chrono::seconds(1));
  report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  const char* mode = std::getenv("MK900_TEST_SERVICE");
  if (mode && std::strcmp(mode, "exit") == 0) return 0;
  if (mode && std::strcmp(mode, "silent") == 0) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    for (int i = 0; i < 600 && std::filesystem::exists(program); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  g_slow_stop = mode && std::strcmp(mode, "slow-stop") == 0;
  g_fail_start = mode && std::strcmp(mode, "fail-start") == 0;
  std::u16string name = u"TestService";
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("dispatcher error %u\n", platform::last_error());
    return 1;
  }
  return 0;
}
