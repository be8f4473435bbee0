// The service's handlers (service controls, device and session events,
// console events), its device-present event and its event log.
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "mk900/device_present.h"
#include "platform/console_control.h"
#include "platform/device/still_image.h"
#include "platform/event_log.h"
#include "platform/wide_string.h"
#include "service/qrmhal_service_module_base.h"

namespace {

// HandlerExEntry and ConsoleHandlerEntry dereference this pointer, so RegisterHandlers sets it
// before it installs either handler.
CQRMHALServiceModuleBase* g_handlerModule = nullptr;

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}: the still-image device-interface
// class.
constexpr GUID kStillImageClass{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// The session-change event types 1 to 8, by name; which of them reach the
// scanners.
struct SessionEvent {
  const char16_t* name;
  bool notify;
};
// Indexed by event type minus one: type 1, WTS_CONSOLE_CONNECT, sits at index 0 and type 8,
// WTS_SESSION_UNLOCK, at index 7. The remote connect and disconnect types are logged but not
// posted to the scanners.
constexpr SessionEvent kSessionEvents[] = {
    {u"WTS_CONSOLE_CONNECT", true},    {u"WTS_CONSOLE_DISCONNECT", true}, {u"WTS_REMOTE_CONNECT", false},
    {u"WTS_REMOTE_DISCONNECT", false}, {u"WTS_SESSION_LOGON", true},      {u"WTS_SESSION_LOGOFF", true},
    {u"WTS_SESSION_LOCK", true},       {u"WTS_SESSION_UNLOCK", true},
};

// The service-control entry point. Its context argument is ignored, since RegisterHandlers
// registers it with a null context.
DWORD HandlerExEntry(DWORD control, DWORD event_type, LPVOID event_data, LPVOID) {
  return g_handlerModule->HandlerEx(control, event_type, event_data);
}

// Console control events reach the module the same way; the BOOL result tells the system whether
// the event was handled.
BOOL ConsoleHandlerEntry(DWORD ctrl_type) { return g_handlerModule->ConsoleHandlerRoutine(ctrl_type); }

// A pointer's low 32 bits, as the trace lines show handles.
unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

// Eight upper-case hex digits plus the terminator fill the nine chars exactly; for example, 0x8000
// becomes "00008000".
std::u16string Hex8(DWORD value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return platform::to_utf16(text);
}

// The interface path of a device-interface record of dbcc_size bytes;
// empty, with `problem` set, when the record is too short for its fields or
// its path has no terminator within it.
std::optional<std::u16string_view> DeviceInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE_W& record,
                                                       std::u16string& problem) {
  // The name starts at this offset, so dbcc_size minus the offset is the room the name may fill.
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // At least one WCHAR must fit after the header; otherwise there is no place even for the
  // terminator.
  if (record.dbcc_size < kNameOffset + sizeof(WCHAR)) {
    problem = u"its record is shorter than its header";
    return std::nullopt;
  }
  // The room counts whole WCHARs only: with 5 bytes past the header it holds 2 characters, and the
  // odd byte is ignored.
  const std::u16string_view room(record.dbcc_name, (record.dbcc_size - kNameOffset) / sizeof(WCHAR));
  // The name ends at its first terminator, and the search stays within the room, so the read never
  // goes past the record.
  const size_t end = room.find(u'\0');
  if (end == std::u16string_view::npos) {
    problem = u"its device name has no terminator within its record";
    return std::nullopt;
  }
  return room.substr(0, end);
}

}  // namespace

// Installs the service-control handler, then the console handler, then the still-image device
// notification, and stops at the first failure with an event-log line. The notification step needs
// the status handle that the first step returns.
BOOL CQRMHALServiceModuleBase::RegisterHandlers() {
  HRESULT rc = FALSE;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::RegisterHandlers", &rc, u"rc = 0x%08X", u"void");
  rc = [&]() -> BOOL {
    // Set before any handler is installed, because the entry points read it as soon as the system
    // calls them.
    g_handlerModule = this;
    // Cleared first, so a failure before the notification step leaves no stale handle.
    m_hDevNotify = nullptr;
    // HandlerEx receives session-change, power and hardware-profile controls only because they are
    // accepted here.
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN |
                                  SERVICE_ACCEPT_HARDWAREPROFILECHANGE | SERVICE_ACCEPT_POWEREVENT |
                                  SERVICE_ACCEPT_SESSIONCHANGE;
    m_hServiceStatus = RegisterServiceCtrlHandlerExW(m_szServiceName.c_str(), HandlerExEntry, nullptr);
    if (!m_hServiceStatus) {
      LogEvent(u"HandlerEx is not installed");
      return FALSE;
    }
    if (!SetConsoleCtrlHandler(ConsoleHandlerEntry, TRUE)) {
      LogEvent(u"ConsoleCtrlHandler is not installed");
      return FALSE;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kStillImageClass;
    // DEVICE_NOTIFY_SERVICE_HANDLE routes the device events to HandlerEx as
    // SERVICE_CONTROL_DEVICEEVENT rather than to a window; the filter limits them to the
    // still-image interface class.
    m_hDevNotify = RegisterDeviceNotification(m_hServiceStatus, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    if (!m_hDevNotify) {
      LogEvent(u"DeviceNotificationHandler is not installed");
      return FALSE;
    }
    return TRUE;
  }();
  return rc;
}

// Wraps the system call so the trace shows its arguments and the low 32 bits of the returned
// handle.
HDEVNOTIFY CQRMHALServiceModuleBase::RegisterDeviceNotification(LPVOID hRecipient, LPVOID NotificationFilter,
                                                                DWORD Flags) {
  HRESULT rc = 0;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::RegisterDeviceNotification", &rc, u"rc = 0x%08X",
            u"HANDLE hRecipient = 0x%08X, LPVOID NotificationFilter = 0x%08X, DWORD Flags = 0x%08X", Low32(hRecipient),
            Low32(NotificationFilter), Flags);
  HDEVNOTIFY handle = RegisterDeviceNotificationW(hRecipient, NotificationFilter, Flags);
  // The trace shows the handle, not an error code; a null handle traces as 0.
  rc = static_cast<HRESULT>(Low32(handle));
  return handle;
}

BOOL CQRMHALServiceModuleBase::UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  HRESULT rc = FALSE;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::UnregisterDeviceNotification", &rc, u"rc = 0x%08X",
            u"HDEVNOTIFY Handle = 0x%08X", Low32(Handle));
  rc = ::UnregisterDeviceNotification(Handle);
  return rc;
}

// Dispatches one service control, and the value returned goes back to the service manager. The
// parameter and network-binding controls, and any unknown opcode, get ERROR_CALL_NOT_IMPLEMENTED.
DWORD CQRMHALServiceModuleBase::HandlerEx(DWORD dwOpcode, DWORD dwEventType, LPVOID lpEventData) {
  HRESULT rc = NO_ERROR;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::HandlerEx", &rc, u"rc = 0x%08X",
            u"DWORD dwOpcode = 0x%08X,  DWORD dwEventType = 0x%08X, LPVOID lpEventData = 0x%08X, LPVOID lpContext = "
            u"0x%08X",
            dwOpcode, dwEventType, Low32(lpEventData), 0u);
  rc = static_cast<HRESULT>([&]() -> DWORD {
    switch (dwOpcode) {
      case SERVICE_CONTROL_STOP:
        // The stop notification posts event 0, which differs from the session codes 1 to 8 and the
        // device event codes posted elsewhere.
        PostNotify(0);
        ReportStatus(SERVICE_STOP_PENDING);
        CancelRunningReads();
        PostThreadMessage(m_dwLoopThreadId, WM_QUIT, 0, 0);
        m_hStopEvent.set();
        return NO_ERROR;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE:
      case SERVICE_CONTROL_POWEREVENT: return NO_ERROR;
      // Interrogate only re-reports the current state, unchanged.
      case SERVICE_CONTROL_INTERROGATE: ReportStatus(m_status.dwCurrentState); return NO_ERROR;
      // Shutdown only sets the stop event, without the stop path's notification, status report or
      // read cancellation.
      case SERVICE_CONTROL_SHUTDOWN: m_hStopEvent.set(); return NO_ERROR;
      case SERVICE_CONTROL_PARAMCHANGE:
      case SERVICE_CONTROL_NETBINDADD:
      case SERVICE_CONTROL_NETBINDREMOVE:
      case SERVICE_CONTROL_NETBINDENABLE:
      case SERVICE_CONTROL_NETBINDDISABLE: return ERROR_CALL_NOT_IMPLEMENTED;
      // Device and session events are passed on and always answered with NO_ERROR, whether or not
      // the event is acted on.
      case SERVICE_CONTROL_DEVICEEVENT: OnDeviceEvent(dwEventType, lpEventData); return NO_ERROR;
      case SERVICE_CONTROL_SESSIONCHANGE: OnSessionChange(dwEventType); return NO_ERROR;
      default: LogEvent(u"Bad service request"); return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }());
  return static_cast<DWORD>(rc);
}

// Acts only on arrival, failed query-remove and remove-complete events for the still-image
// interface whose name matches m_strSymbolicName. Every other event returns silently, except a
// malformed interface record, which is logged with the reason.
void CQRMHALServiceModuleBase::OnDeviceEvent(DWORD dwEventType, LPVOID lpEventData) {
  // The system hands over whole records: the header's size is what the
  // data holds.
  const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lpEventData);
  // Other device types have a different record layout, so they are dropped before any interface
  // field is read.
  if (!record || record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  std::u16string problem;
  const std::optional<std::u16string_view> name = DeviceInterfaceName(*record, problem);
  if (!name) {
    LogEvent(u"Device event 0x" + Hex8(dwEventType) + u" ignored: " + problem);
    return;
  }
  // The record's length is checked before its class, so a malformed record is logged even when it
  // belongs to another class.
  if (record->dbcc_classguid != kStillImageClass) return;
  if (!platform::equal_ignore_case_ascii(*name, m_strSymbolicName)) return;
  // Only these three event types are passed on; every other event for the matching device is
  // ignored.
  if (dwEventType != DBT_DEVICEARRIVAL && dwEventType != DBT_DEVICEQUERYREMOVEFAILED &&
      dwEventType != DBT_DEVICEREMOVECOMPLETE) {
    return;
  }
  // The event moves at once, whatever the loop thread is waiting for; the
  // scanners are told on the loop thread.
  MoveDeviceOnEvent(dwEventType == DBT_DEVICEARRIVAL);
  PostNotify(dwEventType);
}

// Taken under m_csDeviceOnEvent, so the flag and the event's state change together with
// CreateDeviceOnEvent's install of a new event.
void CQRMHALServiceModuleBase::MoveDeviceOnEvent(bool present) {
  std::lock_guard lock(m_csDeviceOnEvent);
  m_bDevicePresent = present;
  ShowDevicePresence();
}

// Makes the event's signalled state mirror m_bDevicePresent, with m_csDeviceOnEvent held by the
// caller. While no event exists, only the flag is kept; CreateDeviceOnEvent shows it once it
// installs an event.
void CQRMHALServiceModuleBase::ShowDevicePresence() {
  if (!m_hDeviceOnEvent) return;
  if (m_bDevicePresent) {
    m_hDeviceOnEvent.set();
  } else {
    m_hDeviceOnEvent.reset();
  }
}

// Event types outside 1 to 8 are ignored without a log line. Known types are always logged by name
// and posted only where the table says so; for example, type 3, WTS_REMOTE_CONNECT, is logged but
// not posted.
void CQRMHALServiceModuleBase::OnSessionChange(DWORD dwEventType) {
  if (dwEventType < 1 || dwEventType > std::size(kSessionEvents)) return;
  const SessionEvent& event = kSessionEvents[dwEventType - 1];
  if (event.notify) PostNotify(dwEventType);
  LogEvent(event.name);
}

// Only CTRL_LOGOFF_EVENT is reported as handled. Every other console event is logged and then gets
// FALSE, so the next handler in the chain receives it.
BOOL CQRMHALServiceModuleBase::ConsoleHandlerRoutine(DWORD dwCtrlType) {
  HRESULT rc = FALSE;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::ConsoleHandlerRoutine", &rc, u"rc = 0x%08X", u"DWORD dwCtrlType = 0x%08X",
            dwCtrlType);
  LogEvent(u"ConsoleHandlerRoutine dwCtrlType:" + Hex8(dwCtrlType));
  if (dwCtrlType != CTRL_LOGOFF_EVENT) return FALSE;
  LogEvent(u"CTRL_LOGOFF_EVENT");
  rc = TRUE;
  return TRUE;
}

// Makes the named device-present event for m_strSymbolicName and installs it under the lock. Each
// change of outcome is written to stderr once.
void CQRMHALServiceModuleBase::CreateDeviceOnEvent() {
  const std::u16string name = mk900::device_present_event_name(m_strSymbolicName);
  // When no name can be derived, nothing is made or reported, and m_dwDeviceOnEventError keeps its
  // value.
  if (name.empty()) return;
  // Made outside the lock, as its make may wait for the root's objects:
  // the handler that moves the event never waits for it.
  platform::Event made = platform::Event::create_protected(platform::to_utf8(name), true, false);
  // The error is read at once, before later calls can change the thread's last error.
  const DWORD error = made ? ERROR_SUCCESS : platform::last_error();
  if (made) {
    std::lock_guard lock(m_csDeviceOnEvent);
    m_hDeviceOnEvent = std::move(made);
    ShowDevicePresence();
  }
  // Said once per run of failures, and once the event is made after them.
  if (error == m_dwDeviceOnEventError) return;
  // For example, two failures in a row with ERROR_BUSY print one line; a later success prints the
  // "is made" line and stores ERROR_SUCCESS, which stops RemakeDeviceOnEvent's retries.
  m_dwDeviceOnEventError = error;
  const std::string text = platform::to_utf8(name);
  if (error == ERROR_SUCCESS) {
    std::fprintf(stderr, "%s: the device-present event %s is made: clients reach the scanner again\n",
                 platform::to_utf8(m_szServiceName).c_str(), text.c_str());
    return;
  }
  // ERROR_BUSY gets its own cause, and any other error is put down to the root's objects refusing
  // the event.
  const char* cause =
      error == ERROR_BUSY
          ? "another process (in a shared root possibly a member) holds the root's objects past their bound"
          : "the root's objects refused it";
  std::fprintf(stderr,
               "%s: the device-present event %s cannot be made (error %u: %s): clients cannot reach the scanner until "
               "it is; it is made again every 2 s\n",
               platform::to_utf8(m_szServiceName).c_str(), text.c_str(), static_cast<unsigned>(error), cause);
}

// Retries only in service mode, and only while the last attempt to make the event failed.
void CQRMHALServiceModuleBase::RemakeDeviceOnEvent() {
  if (m_bService && m_dwDeviceOnEventError != ERROR_SUCCESS) CreateDeviceOnEvent();
}

// Drops the held event under the lock, so ShowDevicePresence does nothing until
// CreateDeviceOnEvent installs a new one.
void CQRMHALServiceModuleBase::DropDeviceOnEvent() {
  std::lock_guard lock(m_csDeviceOnEvent);
  m_hDeviceOnEvent = platform::Event();
}

// Searches the class keys of the still-image interfaces for a SymbolicName equal to
// m_strSymbolicName, ignoring ASCII case. Any interface whose key or value cannot be read is
// skipped, not treated as an error.
bool CQRMHALServiceModuleBase::IsDevicePresent() {
  // The class key's instances, as the driver keys name them.
  constexpr std::string_view kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
  for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
    platform::RegKey key;
    if (device.driver_key.empty() ||
        key.open(HKEY_LOCAL_MACHINE, std::string(kClassKey) + device.driver_key, KEY_READ) != ERROR_SUCCESS) {
      continue;
    }
    char16_t name[260] = {};
    // One char16_t is held back, so the buffer keeps a terminator even when the value fills the
    // rest; the 520 bytes become 518 of room, at most 259 characters.
    DWORD size = sizeof(name) - sizeof(char16_t);
    DWORD type = 0;
    // Only a non-empty REG_SZ value counts; another type or an empty string skips the device.
    if (key.query_value("SymbolicName", &type, reinterpret_cast<BYTE*>(name), &size) != ERROR_SUCCESS ||
        type != REG_SZ || name[0] == u'\0') {
      continue;
    }
    if (platform::equal_ignore_case_ascii(platform::wide_view(name), m_strSymbolicName)) return true;
  }
  return false;
}

// Writes the text as one information event, cut to kMaxEventTextLength characters; outside service
// mode it is printed first. If the event source cannot be registered, nothing reaches the event
// log and no error is returned.
void CQRMHALServiceModuleBase::LogEvent(std::u16string_view text) {
  const std::u16string line(text.substr(0, platform::kMaxEventTextLength));
  if (!m_bService) std::printf("%s\n", platform::to_utf8(line).c_str());
  // The source is registered and deregistered on every call, so no handle is kept between lines.
  HEVENTLOG log = RegisterEventSourceW(nullptr, m_szServiceName.c_str());
  if (!log) return;
  const WCHAR* strings[] = {line.c_str()};
  ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}
