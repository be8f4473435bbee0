// The scanner service's module, its part that does not depend on the
// scanner class: the identity of the instance this copy of the program
// serves (derived from its file path, see service_instance.h) and its
// registration.
//
// Registration (the command line's switches):
// - RegisterAppId(service) uninstalls the Windows service, applies the
//   AppID script and, as a service, names it as the AppID's LocalService,
//   writes the launch and access records (com_permission.h) and installs the
//   service (auto start, the quoted program path, depending on RPCSS);
// - RegisterServer applies the class script for the object map and writes
//   the nine values of the scanner's device-class key (SetCLSID);
// - UnregisterServer removes the class script's keys and keeps the device
//   key; UnregisterAppId uninstalls the service and removes the AppID keys.
// Uninstall sends the stop control and waits up to 30 s for the service to
// stop before it deletes it: a running service would otherwise only be
// marked for deletion, and a registration right after it would find it
// still installed and then lose it. One that does not stop in time shows
// "Could not stop service" and is deleted all the same.
// Failures of the service manager show a message box (one line on standard
// error) captioned with the service name.
//
// The runtime (service_runtime.cpp, service_handlers.cpp): Start runs the
// program as the service of its AppID's LocalService, through the service
// manager's dispatcher, or else as a plain local server on the main thread.
// One thread, the loop thread, runs the message loop, every client call and
// every destruction of a scanner object; the control handler runs on the
// dispatcher's thread, moves the device-present event at once on arrival
// and removal and hands what reaches the scanners to the loop thread as
// posted messages, run between calls in arrival order. A start makes the
// event once, within the objects' bound (a stop is refused before
// RUNNING). A housekeeping thread (housekeeping_thread.h) runs a round
// every 2 s, whatever the loop thread does: the sweep of the objects
// folder that the releases of scanner objects and the loop's quiet tick
// ask for, then, while the event is missing, its make again (skipped in a
// round whose sweep found the objects' gate held, so that a round waits
// for the gate once). The event is swapped in and moved under one lock,
// which no one holds while waiting for the root's objects. A plain local
// server ends 5 s after its last object and server lock are gone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/func_trace.h"
#include "common/log_client.h"
#include "platform/device_notification.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "service/housekeeping_thread.h"
#include "service/object_map.h"
#include "service/service_module_base.h"

class CQRMHALServiceModuleBase : public CServiceModuleBase, public virtual CLogClientSet {
 public:
  // The feature named here counts only in a concrete class (a virtual base).
  CQRMHALServiceModuleBase() : CLogClientSet(u"HAL Service Module") {}

  // 0, or -1 when the program's path (at most 260 characters) gives no
  // instance; the second form takes the path given.
  int InitServiceInstance();
  int InitServiceInstance(std::u16string_view program_path);
  // One string value of the scanner's device-class key; E_FAIL with `value`
  // unchanged when the key or value is missing, not a string, longer than
  // 260 characters or not terminated.
  HRESULT GetDeviceKeyString(const char16_t* name, std::u16string& value);

  HRESULT RegisterAppId(bool bService);
  HRESULT UnregisterAppId();
  BOOL IsServiceInstalled();
  BOOL Install();
  BOOL Uninstall();
  HRESULT RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID);
  HRESULT UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID);
  HRESULT SetCLSID();
  HRESULT InitializeSecurity();

  // The program's run without a registration switch: its exit code.
  HRESULT Start();
  void ServiceMain(DWORD dwArgc, LPWSTR* lpszArgv);
  HRESULT Run();
  BOOL RegisterHandlers();
  DWORD HandlerEx(DWORD dwOpcode, DWORD dwEventType, LPVOID lpEventData);
  BOOL ConsoleHandlerRoutine(DWORD dwCtrlType);
  void RunMessageLoop();
  // Makes the device-present event and swaps it in, set or reset as the
  // device was last seen; a failure, and the event made after failures,
  // are said in the service's log (standard error).
  void CreateDeviceOnEvent();
  bool IsDevicePresent();
  // One information entry in the Application event log under the service
  // name (at most 255 characters); also on standard output when not a
  // service.
  void LogEvent(std::u16string_view text);

  // Passes a device or session event to every scanner object, now.
  virtual void NotifyAllLLDs(DWORD dwEventType) = 0;
  // Destroys the scanner objects whose client process has ended; called off
  // the loop thread it is posted to it.
  virtual void ReapDeadClients() = 0;
  // Ends the Reads under way, from any thread: a stop must not wait for a
  // Read of a scanner that stopped answering, which holds the loop thread
  // until the transfer's deadline.
  virtual void CancelRunningReads() {}

  HRESULT UpdateRegistryAppId(BOOL bRegister);
  HRESULT UpdateRegistry(BOOL bRegister);

  // Class-root writes go to the current user's classes ("PerUser").
  void SetPerUser(bool per_user) { m_bPerUser = per_user; }

  int m_nInstanceDigit = -1;
  CLSID m_clsidHal{};
  std::u16string m_strInstance;
  std::u16string m_strSymbolicName;
  std::u16string m_strModule;
  std::u16string m_strHalName;
  std::u16string m_strAppId;
  std::u16string m_strHalClsid;
  std::u16string m_strInstanceNumber;
  std::u16string m_strTlbId;
  std::u16string m_strShortName;
  std::u16string m_strCategoryId;
  std::u16string m_strDeviceKey;
  std::u16string m_strLLDName;
  std::u16string m_strFirmwareUpdater;
  // Written only by the loop thread (while empty) and read by the button
  // thread, under m_csFriendlyName.
  std::u16string m_strFriendlyName;
  mutable std::mutex m_csFriendlyName;
  bool m_bStiEscape = false;
  HDEVNOTIFY m_hDevNotify = nullptr;
  platform::Event m_hStopEvent;
  DWORD m_dwLoopThreadId = 0;
  // Under m_csDeviceOnEvent, with whether the device was last seen
  // present (at start, then by the arrivals and removals).
  platform::Event m_hDeviceOnEvent;
  bool m_bDevicePresent = false;
  std::mutex m_csDeviceOnEvent;
  // The thread that will run the loop, known from the start of ServiceMain
  // on; 0 outside the runtime.
  DWORD m_dwServiceMainThreadId = 0;

 protected:
  // The service's own button-polling scanner: made at start, with the
  // device's arrival passed to it when present, and stopped and destroyed
  // at the end.
  virtual void CreateButtonScanner(bool present) = 0;
  virtual void DestroyButtonScanner() = 0;
  // Asks the housekeeping thread for a sweep of the objects folder (files
  // of named objects that no process holds any more); from any thread, at
  // once.
  void RequestSweep() { m_housekeeping.RequestSweep(); }
  // Whether the caller is the loop thread (or there is none yet).
  bool OnLoopThread() const;
  // Posts a notification or a reap to the loop thread.
  void PostNotify(DWORD dwEventType);
  void PostReap();
  // The replacements every script gets, after its own map.
  virtual void AddCommonRGSReplacements(platform::Registrar& registrar);
  // Starts the trace of `name` when the module's information level is on.
  bool BeginTrace(CFuncTraceHolder& trace, const char16_t* name);
  // The trace of an operation: the parameter line (none for a null
  // `format`) and, at its end, the result line with *result (none for a
  // null `result`).
  template <class... Args>
  void TraceCall(CFuncTraceHolder& trace, const char16_t* name, const HRESULT* result, const char16_t* result_line,
                 const char16_t* format, Args... args) {
    if (!BeginTrace(trace, name)) return;
    trace->SetReturnHRESULT(result, (_getDataFlag() & LogEntryInfo) ? format : nullptr, args...);
    trace->AddOutputParams(result_line, result, ParamInt32, nullptr);
  }

 private:
  platform::Registrar MakeRegistrar();
  // Applies the class script for every entry of the object map (or the one
  // of `pCLSID`): each registers the one selected class.
  HRESULT UpdateObjectMap(BOOL bRegister, const CLSID* pCLSID);
  // HKCR, or the current user's classes when registering per user.
  LONG OpenClassesRoot(platform::RegKey& key);

  // Reports `state` to the service manager.
  void ReportStatus(DWORD state);
  // The platform's device notification calls, traced.
  HDEVNOTIFY RegisterDeviceNotification(LPVOID hRecipient, LPVOID NotificationFilter, DWORD Flags);
  BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);
  void OnDeviceEvent(DWORD dwEventType, LPVOID lpEventData);
  void OnSessionChange(DWORD dwEventType);
  // On the handler's thread: the device seen present (arrival) or not
  // (removal, or a vetoed query-remove), and the event set or reset.
  void MoveDeviceOnEvent(bool present);
  // Under m_csDeviceOnEvent: the event, if made, set or reset as the device
  // was last seen.
  void ShowDevicePresence();
  // The device-present event that the start (or a round) could not make is
  // made again.
  void RemakeDeviceOnEvent();
  // The event closed, at the service's end.
  void DropDeviceOnEvent();
  // One round of the housekeeping thread; `sweep`: a sweep was asked for.
  void Housekeep(bool sweep);
  // A notification posted to the loop thread: every scanner told.
  void RunNotification(DWORD dwEventType);
  // Registers the class object of every object-map entry with a creator.
  HRESULT RegisterClassObjects();
  void RevokeClassObjects();
  // Runs one message the loop took; false for WM_QUIT.
  bool RunLoopMessage(const MSG& msg);
  // Runs the notifications still queued for the loop thread.
  void DrainNotifications();
  // The plain server's shutdown monitor: true once 5 s have passed since
  // the server-process count last fell to zero and it is zero still.
  bool ShutdownDue();
  // The wait of one loop turn: 2000 ms, or less to meet the monitor.
  DWORD LoopWait() const;

  bool m_bPerUser = false;
  std::vector<DWORD> m_classCookies;
  std::vector<std::unique_ptr<ObjectMapClassFactory>> m_classFactories;
  // The tick at which the server-process count last fell to zero, and
  // whether that is still to be looked at.
  std::atomic<ULONGLONG> m_lastReleaseTick{0};
  std::atomic<bool> m_bShutdownPending{false};
  // Why the device-present event was last not made; ERROR_SUCCESS once made
  // (or when the scanner's name gives none).
  DWORD m_dwDeviceOnEventError = ERROR_SUCCESS;
  HousekeepingThread m_housekeeping;
};
