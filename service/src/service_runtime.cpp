// The module's run: the choice between service and plain local server, the
// service's main, the class objects' registration and the message loop.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/wide_string.h"
#include "service/object_map.h"
#include "service/qrmhal_service_module_base.h"

namespace {

// The module the dispatcher's entry points reach.
CQRMHALServiceModuleBase* g_runningModule = nullptr;

// The loop thread's private messages: a notification for every scanner
// (the event type in wParam) and a reap.
constexpr UINT kNotifyMessage = WM_USER + 1;
constexpr UINT kReapMessage = WM_USER + 2;
// Wakes the loop to look at the shutdown monitor again.
constexpr UINT kWakeMessage = WM_USER + 3;

// NoButtonPoll's value that switches the service's own polling off.
constexpr DWORD kNoButtonPoll = 0x3C5E;

constexpr DWORD kLoopTickMs = 2000;
constexpr DWORD kShutdownDelayMs = 5000;
constexpr DWORD kPauseAfterLoopMs = 1000;

void ServiceMainEntry(DWORD argc, LPWSTR* argv) { g_runningModule->ServiceMain(argc, argv); }

// A "LocalService" string value of the AppID key: REG_SZ or REG_EXPAND_SZ,
// empty or terminated.
bool HasLocalService(const platform::RegKey& appid) {
  DWORD type = 0;
  DWORD size = 0;
  if (appid.query_value("LocalService", &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  if (size == 0) return true;
  std::u16string text((size + 1) / sizeof(char16_t), u'\0');
  if (appid.query_value("LocalService", &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  return size % sizeof(char16_t) == 0 && text[size / sizeof(char16_t) - 1] == u'\0';
}

}  // namespace

HRESULT CQRMHALServiceModuleBase::Start() {
  g_runningModule = this;
  platform::RegKey appids;
  platform::RegKey appid;
  LONG error = appids.open(HKEY_CLASSES_ROOT, "AppID", KEY_READ);
  if (error == ERROR_SUCCESS) error = appid.open(appids, platform::to_utf8(m_strAppId), KEY_READ);
  if (error != ERROR_SUCCESS) return error;
  m_bService = HasLocalService(appid);
  m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  if (m_bService) {
    std::u16string name = m_szServiceName;
    const SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMainEntry}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) return static_cast<HRESULT>(platform::last_error());
    return static_cast<HRESULT>(m_status.dwWin32ExitCode);
  }
  // A plain local server: the main thread is its apartment.
  if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return hr;
  const DWORD main_thread = platform::current_thread_id();
  m_dwServiceMainThreadId = main_thread;
  platform::set_server_process_zero_hook([this, main_thread] {
    m_lastReleaseTick = platform::tick_count64();
    m_bShutdownPending = true;
    // Wakes the loop so that its wait is measured from now.
    PostThreadMessage(main_thread, kWakeMessage, 0, 0);
  });
  const HRESULT hr = Run();
  platform::set_server_process_zero_hook({});
  CoUninitialize();
  return hr;
}

void CQRMHALServiceModuleBase::ServiceMain(DWORD dwArgc, LPWSTR* lpszArgv) {
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALScannerServiceModule::ServiceMain", nullptr, nullptr,
            u"DWORD dwArgc = 0x%08X, LPTSTR* lpszArgv = %s", dwArgc,
            dwArgc > 0 && lpszArgv && lpszArgv[0] ? lpszArgv[0] : u"NULL");
  if (!RegisterHandlers()) return;
  m_status.dwWin32ExitCode = 0;
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
  ReportStatus(SERVICE_START_PENDING);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
  m_dwServiceMainThreadId = platform::current_thread_id();
  m_bDelayShutdown = false;

  bool polling = true;
  platform::RegKey qrm;
  if (qrm.open(HKEY_LOCAL_MACHINE, "software\\halvorn\\QRM", KEY_READ) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (qrm.query_value("NoButtonPoll", &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(value) && value == kNoButtonPoll) {
      polling = false;
    }
  }
  const bool present = IsDevicePresent();
  {
    std::lock_guard lock(m_csDeviceOnEvent);
    m_bDevicePresent = present;
  }
  // One try, bounded: a start that waited on for the root's objects could
  // not be stopped. Without the event the housekeeping makes it again; the
  // polling thread opens its device once it can.
  CreateDeviceOnEvent();
  if (polling) CreateButtonScanner(present);

  m_status.dwWin32ExitCode = static_cast<DWORD>(Run());

  CoUninitialize();
  if (m_hDevNotify) {
    UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }
  DestroyButtonScanner();
  DropDeviceOnEvent();
  ReportStatus(SERVICE_STOPPED);
}

HRESULT CQRMHALServiceModuleBase::Run() {
  if (m_bService) InitializeSecurity();
  if (const HRESULT hr = RegisterClassObjects(); FAILED(hr)) return hr;
  if (m_bService) {
    LogEvent(u"Service started");
    ReportStatus(SERVICE_RUNNING);
  }
  // Without its thread the objects folder is swept at the ends of sessions
  // no more (the creations of named objects still sweep it).
  if (!m_housekeeping.Start([this](bool sweep) { Housekeep(sweep); }, kLoopTickMs)) {
    std::fprintf(stderr, "%s: the housekeeping thread cannot start (error %u)\n",
                 platform::to_utf8(m_szServiceName).c_str(), static_cast<unsigned>(platform::last_error()));
  }
  RunMessageLoop();
  m_housekeeping.Stop();
  RevokeClassObjects();
  if (m_bDelayShutdown) platform::sleep_ms(kPauseAfterLoopMs);
  return S_OK;
}

HRESULT CQRMHALServiceModuleBase::RegisterClassObjects() {
  for (const ObjectMapEntry& entry : ObjectMap()) {
    if (!entry.pfnCreateInstance) continue;
    auto factory = std::make_unique<ObjectMapClassFactory>(entry);
    DWORD cookie = 0;
    const HRESULT hr =
        CoRegisterClassObject(*entry.pclsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
      RevokeClassObjects();
      return hr;
    }
    m_classCookies.push_back(cookie);
    m_classFactories.push_back(std::move(factory));
  }
  return S_OK;
}

void CQRMHALServiceModuleBase::RevokeClassObjects() {
  for (const DWORD cookie : m_classCookies) CoRevokeClassObject(cookie);
  m_classCookies.clear();
  m_classFactories.clear();
}

void CQRMHALServiceModuleBase::RunMessageLoop() {
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::RunMessageLoop", nullptr, nullptr, nullptr);
  m_dwLoopThreadId = platform::current_thread_id();
  platform::Waitable* const stop[] = {&m_hStopEvent};
  for (;;) {
    if (std::u16string name; m_strFriendlyName.empty() && SUCCEEDED(GetDeviceKeyString(u"FriendlyName", name))) {
      std::lock_guard lock(m_csFriendlyName);
      m_strFriendlyName = name;
    }
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE) && !RunLoopMessage(msg)) break;
    if (ShutdownDue()) break;
    const DWORD woke = MsgWaitForMultipleObjects(1, stop, FALSE, LoopWait(), QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_TIMEOUT) {
      ReapDeadClients();
      // The buffers of clients killed between sessions go too.
      RequestSweep();
    }
  }
  DrainNotifications();
}

bool CQRMHALServiceModuleBase::RunLoopMessage(const MSG& msg) {
  switch (msg.message) {
    case WM_QUIT: return false;
    case kNotifyMessage: RunNotification(static_cast<DWORD>(msg.wParam)); break;
    case kReapMessage: ReapDeadClients(); break;
    case kWakeMessage: break;
    default: DispatchMessage(&msg); break;
  }
  return true;
}

void CQRMHALServiceModuleBase::DrainNotifications() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, kNotifyMessage, kNotifyMessage, PM_REMOVE)) {
    RunNotification(static_cast<DWORD>(msg.wParam));
  }
}

void CQRMHALServiceModuleBase::RunNotification(DWORD dwEventType) { NotifyAllLLDs(dwEventType); }

void CQRMHALServiceModuleBase::Housekeep(bool sweep) {
  // A gate held past its bound is waited for once a round: the event's
  // make waits for the next round then.
  if (sweep && platform::reclaim_abandoned_objects() == 0 && platform::last_error() == ERROR_BUSY) return;
  RemakeDeviceOnEvent();
}

bool CQRMHALServiceModuleBase::ShutdownDue() {
  if (m_bService || !m_bShutdownPending) return false;
  if (platform::tick_count64() - m_lastReleaseTick < kShutdownDelayMs) return false;
  m_bShutdownPending = false;
  // The count is only read by raising it: one means it was zero.
  const bool idle = CoAddRefServerProcess() == 1;
  CoReleaseServerProcess();
  return idle;
}

DWORD CQRMHALServiceModuleBase::LoopWait() const {
  if (m_bService || !m_bShutdownPending) return kLoopTickMs;
  const ULONGLONG since = platform::tick_count64() - m_lastReleaseTick;
  return since >= kShutdownDelayMs ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(kLoopTickMs, kShutdownDelayMs - since));
}

bool CQRMHALServiceModuleBase::OnLoopThread() const {
  const DWORD loop = m_dwLoopThreadId ? m_dwLoopThreadId : m_dwServiceMainThreadId;
  return loop == 0 || loop == platform::current_thread_id();
}

void CQRMHALServiceModuleBase::PostNotify(DWORD dwEventType) {
  const DWORD loop = m_dwLoopThreadId ? m_dwLoopThreadId : m_dwServiceMainThreadId;
  PostThreadMessage(loop, kNotifyMessage, dwEventType, 0);
}

void CQRMHALServiceModuleBase::PostReap() {
  const DWORD loop = m_dwLoopThreadId ? m_dwLoopThreadId : m_dwServiceMainThreadId;
  PostThreadMessage(loop, kReapMessage, 0, 0);
}

void CQRMHALServiceModuleBase::ReportStatus(DWORD state) {
  m_status.dwCurrentState = state;
  if (m_hServiceStatus) SetServiceStatus(m_hServiceStatus, &m_status);
}
