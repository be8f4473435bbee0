// The service control manager, without a daemon: its database is in the
// registry, a running service is known by a lock its process holds, and
// controls travel over the service's own socket.
//
// - Database: HKLM\SYSTEM\CurrentControlSet\Services\<name> with ImagePath
//   (REG_EXPAND_SZ, as given), DisplayName, Type, Start, ErrorControl,
//   DependOnService (REG_MULTI_SZ), ObjectName and, while a delete waits for
//   the service to stop, DeletePending (REG_DWORD 1). Names compare without
//   regard to case; a name holds no "/" or "\" (else ERROR_INVALID_NAME).
// - Run files, in SystemRoot::services_dir(), named after the service in
//   lower case: <name>.lock (held by the service's process for its life; a
//   service whose lock is free is STOPPED), <name>.status (its last
//   SERVICE_STATUS, replaced whole on every report), <name>.sock (where its
//   dispatcher takes controls) and <name>.log (its standard output and error).
// - Access rights asked for are accepted and not enforced; what protects a
//   service is the check of each control's sender (see ControlService).
// - Results are BOOL or a handle (null on failure) with the Windows error
//   number in platform::last_error().
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/types.h"

using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
static_assert(sizeof(SERVICE_STATUS) == 28);

// What QueryServiceStatusEx fills in: the status and the id of the
// service's process (0 while it is stopped).
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);
enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

// What QueryServiceConfigW fills in: the strings point into the caller's
// buffer behind the record; lpDependencies is a list of strings ending
// with an empty one.
struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// The header every record of control 11 (a device event) starts with: the
// record's size in bytes and its kind.
struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

// The record that comes with control 11 (a device interface's arrival or
// removal); dbcc_name holds the interface path, NUL-terminated, and runs on
// to dbcc_size.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28 &&
              sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

// The record that comes with control 14 (a session change).
struct WTSSESSION_NOTIFICATION {
  DWORD cbSize;
  DWORD dwSessionId;
};
static_assert(sizeof(WTSSESSION_NOTIFICATION) == 8);

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD DELETE = 0x10000;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;
inline constexpr DWORD SERVICE_CONTROL_NETBINDADD = 7;
inline constexpr DWORD SERVICE_CONTROL_NETBINDREMOVE = 8;
inline constexpr DWORD SERVICE_CONTROL_NETBINDENABLE = 9;
inline constexpr DWORD SERVICE_CONTROL_NETBINDDISABLE = 10;
inline constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
inline constexpr DWORD SERVICE_CONTROL_HARDWAREPROFILECHANGE = 12;
inline constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
inline constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x01;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x04;
inline constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x08;
inline constexpr DWORD SERVICE_ACCEPT_NETBINDCHANGE = 0x10;
inline constexpr DWORD SERVICE_ACCEPT_HARDWAREPROFILECHANGE = 0x20;
inline constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;
inline constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80;

inline constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
inline constexpr DWORD DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
inline constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;

inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

// ---- The manager's side ----

// Only the local machine's active database: `machine` and `database` must
// be null or empty (else ERROR_INVALID_PARAMETER).
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
// Records a service. ERROR_SERVICE_EXISTS when the name is taken,
// ERROR_SERVICE_MARKED_FOR_DELETE when it is taken by a service whose
// delete waits for it to stop. `dependencies` is a list of strings ending
// with an empty one (or null); `password` is ignored; `tag_id` must be null.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access, DWORD service_type,
                         DWORD start_type, DWORD error_control, LPCWSTR image_path, LPCWSTR load_order_group,
                         DWORD* tag_id, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST when no such service is recorded.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
BOOL CloseServiceHandle(SC_HANDLE handle);

// ERROR_INSUFFICIENT_BUFFER with `*needed` set when `size` is too small.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed);
// The service's last report, or SERVICE_STOPPED when its process is gone.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// The same with the service's process id, as a SERVICE_STATUS_PROCESS in
// `buffer` (SC_STATUS_PROCESS_INFO, the one level);
// ERROR_INSUFFICIENT_BUFFER with `*needed` set when `size` is too small,
// ERROR_INVALID_LEVEL for another level.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size, DWORD* needed);

// Starts the service's program: the image path, without its quotes, is
// executed as one path (no shell, no arguments), in a session of its own,
// with standard output and error appended to <name>.log, and with the
// control connection its dispatcher needs. The path must be absolute,
// without "." or "..", inside the root's install folders (else
// ERROR_ACCESS_DENIED, and the path is logged on stderr) and name an
// executable file (else the error of that). The program runs
// as the caller's user; the recorded account is not used. Returns when the
// service reports SERVICE_RUNNING or SERVICE_STOPPED;
// ERROR_SERVICE_REQUEST_TIMEOUT when it reports neither within 30 s or
// ends without entering the dispatcher. ERROR_SERVICE_ALREADY_RUNNING,
// ERROR_SERVICE_MARKED_FOR_DELETE. `argc`/`argv` are not passed on.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);

// Sends a control to the running service's handler and returns its status
// afterwards. The result is the handler's: a handler that answers other
// than NO_ERROR makes the call fail with that error.
// - ERROR_SERVICE_NOT_ACTIVE when the service is stopped;
//   ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it starts or stops, before it
//   registered a handler, or when it does not accept the control
//   (SERVICE_ACCEPT_* of its status; interrogate, device events and codes
//   without an accept bit are always delivered);
//   ERROR_SERVICE_REQUEST_TIMEOUT when the handler does not answer in 30 s.
// - The sender is checked by the service's dispatcher: interrogate comes
//   from anyone who can reach the service; every other control only from
//   the service process's own user or root (else ERROR_ACCESS_DENIED).
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// Removes the service from the database; a running service is marked and
// removed when it stops (ERROR_SERVICE_MARKED_FOR_DELETE when marked
// already).
BOOL DeleteService(SC_HANDLE service);

namespace platform {

// ControlService with event data (at most 4096 bytes), which the handler
// receives as its event type and data, as the system sends device and
// session events. As the system guarantees, a device event's data reaches
// the handler only as a whole record: it must hold the header and the size
// the header states (from the header's size to the data's), else the
// dispatcher refuses it with ERROR_INVALID_DATA and writes why to the event
// log (source "Service Control Manager").
BOOL control_service_with_data(SC_HANDLE service, DWORD control, DWORD event_type, std::span<const BYTE> event_data,
                               SERVICE_STATUS* status);
// The records of device-interface and session events.
std::vector<BYTE> device_interface_record(const GUID& class_guid, std::u16string_view interface_path);
std::vector<BYTE> session_record(DWORD session_id);

}  // namespace platform

// ---- The service's side ----

// Runs the service dispatcher of a program the manager started: calls the
// table's first ServiceMain (with the name the service was started under)
// on a thread of its own, runs the handler on the
// calling thread and returns TRUE when ServiceMain has returned. It holds
// <name>.lock for the process's life and takes controls on <name>.sock.
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a program not started by the
// manager (no control connection inherited).
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// Registers the service's handler (the name is not checked: a program runs
// one service). ERROR_SERVICE_NOT_IN_EXE outside a running dispatcher.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context);
// Publishes the service's status (<name>.status, replaced whole).
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);
