#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/device/device_monitor.h"
#include "platform/device/still_image.h"
#include "platform/device_notification.h"
#include "platform/event_log.h"
#include "platform/service_manager.h"
#include "platform/wide_string.h"
#include "service_database.h"
#include "service_files.h"

struct SERVICE_STATUS_HANDLE__ {};

namespace platform {
namespace {

using detail::service_file;

// A control connection must bring its whole request within this time, and
// at most this many wait at once (the oldest is dropped for a new one): the
// dispatcher serves the others meanwhile, so that connections that send
// nothing delay no control and no device event.
constexpr auto kRequestTimeout = std::chrono::seconds(1);
constexpr size_t kMaxPendingControls = 16;

struct DeviceEvent {
  DWORD type;
  std::string interface_path;
};

// The dispatcher of this process's service, while StartServiceCtrlDispatcherW
// runs. Its address is the service's status handle.
struct Dispatcher : SERVICE_STATUS_HANDLE__ {
  std::string name;
  UniqueFd lock;              // held for the process's life
  UniqueFd start_connection;  // to the starter, until RUNNING or STOPPED
  UniqueFd listener;
  UniqueFd wake_read, wake_write;

  std::mutex mutex;  // over the fields below
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  std::deque<DeviceEvent> device_events;
  std::list<DeviceMonitor> monitors;
  bool main_ended = false;

  void wake() { [[maybe_unused]] const ssize_t n = ::write(wake_write.get(), "", 1); }
};

std::atomic<Dispatcher*> g_dispatcher{nullptr};

// The inherited control connection, lock and service name, or false.
bool adopt_control_connection(Dispatcher& dispatcher) {
  const char* value = std::getenv(detail::kServiceControlVariable);
  if (!value) return false;
  int connection = -1, lock = -1, used = 0;
  if (std::sscanf(value, "%d %d %n", &connection, &lock, &used) < 2 || used == 0 || !value[used]) return false;
  dispatcher.name = value + used;
  if (dispatcher.name.find_first_of("/\\") != std::string::npos) return false;
  ::unsetenv(detail::kServiceControlVariable);
  int type = 0;
  socklen_t length = sizeof type;
  if (::fcntl(connection, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(lock, F_SETFD, FD_CLOEXEC) != 0 ||
      ::getsockopt(connection, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    return false;
  }
  dispatcher.start_connection.reset(connection);
  dispatcher.lock.reset(lock);
  return true;
}

// Every control but interrogate changes the service: only its own user and
// root may send those.
bool sender_allowed(int fd, DWORD control) {
  if (control == SERVICE_CONTROL_INTERROGATE) return true;
  PeerCredentials peer;
  return peer_credentials(fd, peer) == ERROR_SUCCESS && (peer.uid == 0 || peer.uid == ::geteuid());
}

// The accept bit a control needs; 0 for controls that are always delivered.
DWORD accept_bit(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN: return SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_PARAMCHANGE: return SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_HARDWAREPROFILECHANGE: return SERVICE_ACCEPT_HARDWAREPROFILECHANGE;
    case SERVICE_CONTROL_POWEREVENT: return SERVICE_ACCEPT_POWEREVENT;
    case SERVICE_CONTROL_SESSIONCHANGE: return SERVICE_ACCEPT_SESSIONCHANGE;
    default:
      return control >= SERVICE_CONTROL_NETBINDADD && control <= SERVICE_CONTROL_NETBINDDISABLE
                 ? SERVICE_ACCEPT_NETBINDCHANGE
                 : 0;
  }
}

// Calls the handler with one control from the manager, unless the service
// cannot take it now. Device events of the service's own registrations are
// delivered in every state once there is a handler.
DWORD deliver(Dispatcher& dispatcher, DWORD control, DWORD event_type, void* data, bool from_manager) {
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  {
    std::lock_guard lock(dispatcher.mutex);
    const DWORD state = dispatcher.status.dwCurrentState;
    const DWORD needed = accept_bit(control);
    if (from_manager && state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    const bool settled = state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING;
    if (!dispatcher.handler ||
        (from_manager && (!settled || (needed && !(dispatcher.status.dwControlsAccepted & needed))))) {
      return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    handler = dispatcher.handler;
    context = dispatcher.context;
  }
  return handler(control, event_type, data, context);
}

// Why a device event's data is not one whole record; null when it is.
const char16_t* device_event_problem(std::span<const BYTE> data) {
  DEV_BROADCAST_HDR header{};
  if (data.size() < sizeof header) return u"it is shorter than a record's header";
  std::memcpy(&header, data.data(), sizeof header);
  if (header.dbch_size < sizeof header) return u"its size is smaller than a record's header";
  if (header.dbch_size > data.size()) return u"its size is beyond the data sent";
  return nullptr;
}

// The system's line about a control it refused to deliver.
void log_refused_control(const Dispatcher& dispatcher, size_t bytes, const char16_t* problem) {
  HEVENTLOG log = RegisterEventSourceW(nullptr, u"Service Control Manager");
  if (!log) return;
  const std::u16string text = u"A device event of " + to_utf16(std::to_string(bytes)) + u" bytes sent to the " +
                              to_utf16(dispatcher.name) + u" service was refused: " + problem;
  const WCHAR* strings[] = {text.c_str()};
  ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

// A control connection whose request has not come whole yet.
struct PendingControl {
  UniqueFd fd;
  std::chrono::steady_clock::time_point deadline;
  std::vector<BYTE> bytes;  // received so far
};

// Takes what `pending` has sent; false when it failed or sent too much.
bool receive_some(PendingControl& pending) {
  BYTE buffer[sizeof(detail::ControlRequest) + detail::kMaxEventData];
  const size_t wanted = sizeof buffer - pending.bytes.size();
  const ssize_t n = ::recv(pending.fd.get(), buffer, wanted, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) return false;
  pending.bytes.insert(pending.bytes.end(), buffer, buffer + n);
  return true;
}

// Whether the request of `bytes` is whole; `request` gets its header. False
// too for a request that cannot be one.
bool request_complete(const std::vector<BYTE>& bytes, detail::ControlRequest& request, bool& bad) {
  bad = false;
  if (bytes.size() < sizeof request) return false;
  std::memcpy(&request, bytes.data(), sizeof request);
  bad = request.data_size > detail::kMaxEventData || bytes.size() > sizeof request + request.data_size;
  return !bad && bytes.size() == sizeof request + request.data_size;
}

void serve_control(Dispatcher& dispatcher, int fd, const detail::ControlRequest& request,
                   std::span<const BYTE> received) {
  // Aligned for the records the handler reads from it.
  std::vector<uint64_t> data((request.data_size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  if (!received.empty()) std::memcpy(data.data(), received.data(), received.size());
  detail::ControlReply reply{};
  const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(data.data()), request.data_size);
  const char16_t* problem =
      request.control == SERVICE_CONTROL_DEVICEEVENT && request.data_size != 0 ? device_event_problem(bytes) : nullptr;
  if (!sender_allowed(fd, request.control)) {
    reply.result = ERROR_ACCESS_DENIED;
  } else if (problem) {
    log_refused_control(dispatcher, bytes.size(), problem);
    reply.result = ERROR_INVALID_DATA;
  } else {
    reply.result =
        deliver(dispatcher, request.control, request.event_type, request.data_size != 0 ? data.data() : nullptr, true);
  }
  {
    std::lock_guard lock(dispatcher.mutex);
    reply.status = dispatcher.status;
  }
  send_all(fd, {reinterpret_cast<const BYTE*>(&reply), sizeof reply});
}

// Delivers the queued device events; true once ServiceMain has returned.
bool drain_wakes(Dispatcher& dispatcher) {
  char buffer[64];
  while (::read(dispatcher.wake_read.get(), buffer, sizeof buffer) > 0) {
  }
  for (;;) {
    DeviceEvent event;
    {
      std::lock_guard lock(dispatcher.mutex);
      if (dispatcher.device_events.empty()) return dispatcher.main_ended;
      event = std::move(dispatcher.device_events.front());
      dispatcher.device_events.pop_front();
    }
    const GUID still_image = *parse_guid(kStillImageClassGuid);
    std::vector<BYTE> record = device_interface_record(still_image, to_utf16(event.interface_path));
    std::vector<uint64_t> aligned((record.size() + 7) / 8);
    std::memcpy(aligned.data(), record.data(), record.size());
    deliver(dispatcher, SERVICE_CONTROL_DEVICEEVENT, event.type, aligned.data(), false);
  }
}

// Serves the requests of `pending` that came whole and drops those that
// failed or whose time is up.
void serve_pending(Dispatcher& dispatcher, std::deque<PendingControl>& pending, const std::vector<pollfd>& polled) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(pending, [&](PendingControl& one) {
    const auto seen = std::find_if(polled.begin(), polled.end(), [&](const pollfd& p) { return p.fd == one.fd.get(); });
    if (seen != polled.end() && seen->revents != 0 && !receive_some(one)) return true;
    detail::ControlRequest request{};
    bool bad = false;
    if (request_complete(one.bytes, request, bad)) {
      serve_control(dispatcher, one.fd.get(), request, std::span(one.bytes).subspan(sizeof request));
      return true;
    }
    return bad || now >= one.deadline;
  });
}

void run_dispatcher(Dispatcher& dispatcher) {
  std::deque<PendingControl> pending;
  std::vector<pollfd> fds;
  for (;;) {
    fds = {{dispatcher.wake_read.get(), POLLIN, 0}, {dispatcher.listener.get(), POLLIN, 0}};
    auto first_deadline = std::chrono::steady_clock::time_point::max();
    for (const PendingControl& one : pending) {
      fds.push_back({one.fd.get(), POLLIN, 0});
      first_deadline = std::min(first_deadline, one.deadline);
    }
    int timeout_ms = -1;
    if (!pending.empty()) {
      const auto left = first_deadline - std::chrono::steady_clock::now();
      timeout_ms = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;  // EINTR
    if (fds[0].revents && drain_wakes(dispatcher)) return;
    serve_pending(dispatcher, pending, fds);
    if (fds[1].revents & POLLIN) {
      UniqueFd connection(::accept4(dispatcher.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) continue;
      if (pending.size() >= kMaxPendingControls) pending.pop_front();
      pending.push_back({std::move(connection), std::chrono::steady_clock::now() + kRequestTimeout, {}});
      // A request usually comes with the connection: served at once.
      serve_pending(dispatcher, pending, {{pending.back().fd.get(), POLLIN, POLLIN}});
    }
  }
}

Dispatcher* dispatcher_of(LPVOID handle) {
  Dispatcher* dispatcher = g_dispatcher.load();
  return dispatcher && static_cast<SERVICE_STATUS_HANDLE__*>(dispatcher) == handle ? dispatcher : nullptr;
}

}  // namespace
}  // namespace platform

using platform::Dispatcher;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (!table || !table[0].lpServiceProc) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto dispatcher = std::make_unique<Dispatcher>();
  if (!platform::adopt_control_connection(*dispatcher)) {
    platform::set_last_error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  int wake[2];
  DWORD error = ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0 ? ERROR_SUCCESS : platform::win32_error_from_errno(errno);
  if (!error) {
    dispatcher->wake_read.reset(wake[0]);
    dispatcher->wake_write.reset(wake[1]);
    error = platform::listen_unix(platform::detail::service_file(dispatcher->name, "sock"), dispatcher->listener);
  }
  Dispatcher* expected = nullptr;
  if (!error && !platform::g_dispatcher.compare_exchange_strong(expected, dispatcher.get())) {
    error = ERROR_SERVICE_ALREADY_RUNNING;
  }
  if (error) {
    platform::set_last_error(error);
    return FALSE;
  }
  // As for any service of its own process, ServiceMain gets the name the
  // service was started under, whatever the table calls it.
  std::u16string name = platform::to_utf16(dispatcher->name);
  std::thread service_main([&] {
    LPWSTR argv[] = {name.data(), nullptr};
    table[0].lpServiceProc(1, argv);
    std::lock_guard lock(dispatcher->mutex);
    dispatcher->main_ended = true;
    dispatcher->wake();
  });
  platform::run_dispatcher(*dispatcher);
  service_main.join();
  std::list<platform::DeviceMonitor> open_registrations;
  {
    std::lock_guard lock(dispatcher->mutex);
    open_registrations.splice(open_registrations.end(), dispatcher->monitors);
  }
  open_registrations.clear();  // outside the lock: a monitor's last callback may wait for it
  platform::g_dispatcher.store(nullptr);
  std::error_code ignored;
  std::filesystem::remove(platform::detail::service_file(dispatcher->name, "sock"), ignored);
  platform::detail::complete_own_pending_delete(dispatcher->name);
  platform::set_last_error(ERROR_SUCCESS);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  Dispatcher* dispatcher = platform::g_dispatcher.load();
  if (!dispatcher || !handler) {
    platform::set_last_error(dispatcher ? ERROR_INVALID_PARAMETER : ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  std::lock_guard lock(dispatcher->mutex);
  dispatcher->handler = handler;
  dispatcher->context = context;
  return dispatcher;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  Dispatcher* dispatcher = platform::dispatcher_of(handle);
  if (!dispatcher || !status) {
    platform::set_last_error(dispatcher ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(dispatcher->mutex);
  dispatcher->status = *status;
  if (!platform::detail::write_service_status(dispatcher->name, *status)) return FALSE;
  const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(status), sizeof *status);
  if (dispatcher->start_connection.valid()) {
    platform::send_all(dispatcher->start_connection.get(), bytes);
    if (status->dwCurrentState == SERVICE_RUNNING || status->dwCurrentState == SERVICE_STOPPED) {
      dispatcher->start_connection.reset();
    }
  }
  return TRUE;
}

HDEVNOTIFY RegisterDeviceNotificationW(LPVOID recipient, LPVOID filter, DWORD flags) {
  Dispatcher* dispatcher = platform::dispatcher_of(recipient);
  const auto* interface_filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  DWORD error = ERROR_SUCCESS;
  if (!interface_filter || !(flags & DEVICE_NOTIFY_SERVICE_HANDLE) ||
      interface_filter->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
      interface_filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    error = ERROR_INVALID_PARAMETER;
  } else if (!dispatcher) {
    error = ERROR_INVALID_HANDLE;
  } else if (interface_filter->dbcc_classguid != *platform::parse_guid(platform::kStillImageClassGuid)) {
    error = ERROR_NOT_SUPPORTED;
  }
  if (error) {
    platform::set_last_error(error);
    return nullptr;
  }
  auto forward = [dispatcher](const platform::DeviceChange& change) {
    const DWORD type =
        change.kind == platform::DeviceChange::Kind::arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    std::lock_guard lock(dispatcher->mutex);
    dispatcher->device_events.push_back({type, change.interface_path});
    dispatcher->wake();
  };
  std::lock_guard lock(dispatcher->mutex);
  return &dispatcher->monitors.emplace_back(forward);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  Dispatcher* dispatcher = platform::g_dispatcher.load();
  if (dispatcher) {
    std::list<platform::DeviceMonitor> stopped;
    {
      std::lock_guard lock(dispatcher->mutex);
      for (auto it = dispatcher->monitors.begin(); it != dispatcher->monitors.end(); ++it) {
        if (&*it == handle) {
          stopped.splice(stopped.end(), dispatcher->monitors, it);
          break;
        }
      }
    }
    if (!stopped.empty()) return TRUE;  // the monitor stops as `stopped` goes, outside the lock
  }
  platform::set_last_error(ERROR_INVALID_HANDLE);
  return FALSE;
}
