// Registration of the service program: its AppID, its class, its Windows
// service and the values of the scanner's device-class key.
#include <string>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/wide_string.h"
#include "service/com_permission.h"
#include "service/object_map.h"
#include "service/qrmhal_service_module_base.h"
#include "service/registry_scripts.h"

namespace {

using platform::to_utf8;

// How long Uninstall waits for a stopping service, and how often it looks.
constexpr DWORD kStopWaitMs = 30000;
// With these two values, the stop wait queries the status at most 301 times: at 0, 100, and so on
// up to 30000 ms.
constexpr DWORD kStopPollMs = 100;

// A service-manager handle closed on every way out.
class ScHandle {
 public:
  // Takes ownership of the handle; a null handle is allowed and tests as false.
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// The device-class key's values that every registration writes, in order.
struct DeviceKeyString {
  const char* name;
  const char16_t* data;
};
// Fixed values that SetCLSID writes into the device key, alongside HAL_CLSID, STI_ESC and
// IMAGE_PROCESSING.
constexpr DeviceKeyString kDeviceKeyStrings[] = {
    {"INPROC_CLSID", u"{1F7157E7-7D58-42c5-B3F4-3DA68574BAD5}"},
    {"CONFIG_UI", u"MK900QP.dll"},
    {"WIA_DRIVER", u"MK900WIAT.DLL"},
    {"WIA_UI", u"MK900WUI.DLL"},
    {"FIRMWARE_UPDATER", u"QRMFWUpd.exe"},
    {"COLOR_QA", u"MonitorColorQA.xml"},
};

// A string value with its terminator, as the key's readers expect it.
void set_terminated_string(platform::RegKey& key, const char* name, std::u16string_view text) {
  // Copied so c_str gives a terminated buffer, and the size counts that terminator; for example,
  // "OEM1" is written as 10 bytes.
  const std::u16string data(text);
  key.set_value(name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

// True once the service reports SERVICE_STOPPED, within kStopWaitMs.
bool WaitUntilStopped(SC_HANDLE service) {
  // A failed status query ends the wait as not stopped.
  SERVICE_STATUS status{};
  for (DWORD waited = 0;; waited += kStopPollMs) {
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    // Checked after the query, so the last look happens at exactly kStopWaitMs.
    if (waited >= kStopWaitMs) return false;
    platform::sleep_ms(kStopPollMs);
  }
}

// Registry calls return Win32 codes; for example, ERROR_ACCESS_DENIED, which is 5, becomes
// 0x80070005.
HRESULT hresult_from_registry(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

}  // namespace

// Adds no replacements here; both registry updates call it after adding their own.
void CQRMHALServiceModuleBase::AddCommonRGSReplacements(platform::Registrar&) {}

// Each update gets a fresh registrar carrying the per-user setting, so replacements never carry
// over from one script to another.
platform::Registrar CQRMHALServiceModuleBase::MakeRegistrar() {
  platform::Registrar registrar;
  registrar.set_per_user(m_bPerUser);
  return registrar;
}

// Per-user registration writes under HKCU\Software\Classes, creating that key if needed; otherwise
// the merged HKEY_CLASSES_ROOT view is opened.
LONG CQRMHALServiceModuleBase::OpenClassesRoot(platform::RegKey& key) {
  if (m_bPerUser) return key.create(HKEY_CURRENT_USER, "Software\\Classes", KEY_ALL_ACCESS);
  return key.open(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS);
}

// Runs the AppID script with the APPID and HAL_NAME replacements, registering or unregistering as
// bRegister says.
HRESULT CQRMHALServiceModuleBase::UpdateRegistryAppId(BOOL bRegister) {
  platform::Registrar registrar = MakeRegistrar();
  registrar.add_replacement("APPID", to_utf8(m_strAppId));
  registrar.add_replacement("HAL_NAME", to_utf8(m_strHalName));
  AddCommonRGSReplacements(registrar);
  return bRegister ? registrar.register_script(mk900service::kAppIdScript)
                   : registrar.unregister_script(mk900service::kAppIdScript);
}

// Runs the class script with these replacements. UpdateObjectMap calls it once for each matching
// object-map entry.
HRESULT CQRMHALServiceModuleBase::UpdateRegistry(BOOL bRegister) {
  platform::Registrar registrar = MakeRegistrar();
  registrar.add_replacement("SHORT_NAME", to_utf8(m_strShortName));
  registrar.add_replacement("INSTANCE_NUMBER", to_utf8(m_strInstanceNumber));
  registrar.add_replacement("APPID", to_utf8(m_strAppId));
  registrar.add_replacement("HAL_CLSID", to_utf8(m_strHalClsid));
  registrar.add_replacement("TLB_ID", to_utf8(m_strTlbId));
  registrar.add_replacement("MODULE", to_utf8(m_strModule));
  registrar.add_replacement("QRM_HAL_CATEGORY_ID", to_utf8(m_strCategoryId));
  AddCommonRGSReplacements(registrar);
  return bRegister ? registrar.register_script(mk900service::kClassScript)
                   : registrar.unregister_script(mk900service::kClassScript);
}

// Re-registers from scratch: it removes any existing service, runs the AppID script, writes the
// AppID key and, in service mode only, installs the service.
HRESULT CQRMHALServiceModuleBase::RegisterAppId(bool bService) {
  HRESULT rc = S_OK;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::RegisterAppId", &rc, u"rc = 0x%08X", u"bool bService = %d",
            bService ? 1 : 0);
  rc = [&]() -> HRESULT {
    // If the existing service cannot be removed, registration fails before any key is touched.
    if (!Uninstall()) return E_FAIL;
    if (const HRESULT hr = UpdateRegistryAppId(TRUE); FAILED(hr)) return hr;
    platform::RegKey classes;
    platform::RegKey appids;
    platform::RegKey key;
    LONG error = OpenClassesRoot(classes);
    // Each step runs only if the one before it succeeded, so the first error is the one returned.
    if (error == ERROR_SUCCESS) error = appids.open(classes, "AppID", KEY_WRITE);
    if (error == ERROR_SUCCESS) {
      error = key.create(appids, to_utf8(m_strAppId), KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
    }
    if (error != ERROR_SUCCESS) return hresult_from_registry(error);
    // Cleared in both modes, so registering as a non-service leaves no LocalService value behind.
    key.delete_value("LocalService");
    if (!bService) return S_OK;
    if (error = key.set_string("LocalService", m_szServiceName); error != ERROR_SUCCESS) {
      return hresult_from_registry(error);
    }
    // Launch and access permission both get this same record, replacing any earlier values.
    const auto record =
        mk900service::own_permission_record(COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL | COM_RIGHTS_ACTIVATE_LOCAL);
    key.delete_value("LaunchPermission");
    key.delete_value("AccessPermission");
    for (const char* name : {"LaunchPermission", "AccessPermission"}) {
      if (error = key.set_binary(name, record); error != ERROR_SUCCESS) return hresult_from_registry(error);
    }
    // The service is installed last, after its AppID key names it.
    return Install() ? S_OK : E_FAIL;
  }();
  return rc;
}

// Removes the service, then the LocalService value, then runs the AppID script in unregister mode.
// If the AppID key cannot be opened, it fails before the script runs.
HRESULT CQRMHALServiceModuleBase::UnregisterAppId() {
  if (!Uninstall()) return E_FAIL;
  platform::RegKey classes;
  platform::RegKey appids;
  platform::RegKey key;
  LONG error = OpenClassesRoot(classes);
  if (error == ERROR_SUCCESS) error = appids.open(classes, "AppID", KEY_WRITE);
  if (error == ERROR_SUCCESS) error = key.open(appids, to_utf8(m_strAppId), KEY_WRITE);
  if (error != ERROR_SUCCESS) return hresult_from_registry(error);
  key.delete_value("LocalService");
  return UpdateRegistryAppId(FALSE);
}

// Installed here means only that the service can be opened for its configuration; any failure,
// including failure to open the manager, reads as not installed.
BOOL CQRMHALServiceModuleBase::IsServiceInstalled() {
  // SC_MANAGER_ALL_ACCESS needs administrative rights; without them the service reads as not
  // installed.
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return FALSE;
  ScHandle service(OpenServiceW(manager.get(), m_szServiceName.c_str(), SERVICE_QUERY_CONFIG));
  return service ? TRUE : FALSE;
}

// Does nothing if the service already exists. Otherwise it creates an auto-start, own-process
// service that runs this program and depends on RPCSS; the path is quoted so a path with spaces
// stays one command.
BOOL CQRMHALServiceModuleBase::Install() {
  HRESULT rc = TRUE;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::Install", &rc, u"rc = 0x%08X", u"void");
  rc = [&]() -> BOOL {
    if (IsServiceInstalled()) return TRUE;
    const std::u16string path = platform::to_utf16(platform::program_path().string());
    // An empty path, or one of kMaxProgramPath characters or more, is refused without a message.
    if (path.empty() || path.size() >= mk900service::kMaxProgramPath) return FALSE;
    const std::u16string quoted = u"\"" + path + u"\"";
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
      MessageBox(u"Could not open Service Manager");
      return FALSE;
    }
    // The dependency list must end with two terminators: the literal's explicit \0 plus its own
    // terminator supply them.
    ScHandle service(CreateServiceW(manager.get(), m_szServiceName.c_str(), m_szServiceName.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                                    nullptr, nullptr, u"RPCSS\0", nullptr, nullptr));
    if (!service) {
      MessageBox(u"Could not start service");
      return FALSE;
    }
    return TRUE;
  }();
  return rc;
}

// Stops the service if it is running, waits up to kStopWaitMs, then deletes it. A service that is
// not installed counts as uninstalled.
BOOL CQRMHALServiceModuleBase::Uninstall() {
  if (!IsServiceInstalled()) return TRUE;
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    MessageBox(u"Could not open Service Manager");
    return FALSE;
  }
  // Opened with only the stop, delete and status rights that the steps below use.
  ScHandle service(OpenServiceW(manager.get(), m_szServiceName.c_str(), SERVICE_STOP | DELETE | SERVICE_QUERY_STATUS));
  if (!service) {
    MessageBox(u"Could not open service");
    return FALSE;
  }
  SERVICE_STATUS status{};
  bool stop_failed = false;
  // A failed stop request is not counted as failed when the service is not active, or when it
  // cannot take the control because it is already stop-pending.
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    const DWORD error = platform::last_error();
    const bool stopping = error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && QueryServiceStatus(service.get(), &status) &&
                          status.dwCurrentState == SERVICE_STOP_PENDING;
    stop_failed = error != ERROR_SERVICE_NOT_ACTIVE && !stopping;
  }
  // A running service would only be marked for deletion: wait for it to stop.
  if (stop_failed || !WaitUntilStopped(service.get())) MessageBox(u"Could not stop service");
  // Deletion is tried even when the stop failed or timed out; only a failed delete returns FALSE.
  if (!DeleteService(service.get())) {
    MessageBox(u"Could not delete service");
    return FALSE;
  }
  return TRUE;
}

// A null pCLSID matches every entry. Each match runs the same class script, so with several
// entries the script runs once for each.
HRESULT CQRMHALServiceModuleBase::UpdateObjectMap(BOOL bRegister, const CLSID* pCLSID) {
  for (const ObjectMapEntry& entry : ObjectMap()) {
    if (pCLSID && *pCLSID != *entry.pclsid) continue;
    if (const HRESULT hr = UpdateRegistry(bRegister); FAILED(hr)) return hr;
  }
  return S_OK;
}

// The device-key values are written only when every object-map update succeeded.
HRESULT CQRMHALServiceModuleBase::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::RegisterServer", &hr, u"hr = 0x%08X",
            u"BOOL bRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", bRegTypeLib,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pCLSID)));
  // The type library is never registered.
  hr = UpdateObjectMap(TRUE, pCLSID);
  if (SUCCEEDED(hr)) hr = SetCLSID();
  return hr;
}

HRESULT CQRMHALServiceModuleBase::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::UnregisterServer", &hr, u"hr = 0x%08X",
            u"BOOL bUnRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", bUnRegTypeLib,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(pCLSID)));
  // The device key's values stay.
  hr = UpdateObjectMap(FALSE, pCLSID);
  return hr;
}

// Writes HAL_CLSID, the fixed strings, STI_ESC and IMAGE_PROCESSING into the device key. The key
// is only opened, never created, so a missing key gives E_FAIL.
HRESULT CQRMHALServiceModuleBase::SetCLSID() {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALScannerServiceModule::SetCLSID", &hr, u"hr = 0x%08X", u"void");
  platform::RegKey key;
  // Without an instance there is no key: the machine's root is never written.
  if (m_strDeviceKey.empty() || key.open(HKEY_LOCAL_MACHINE, to_utf8(m_strDeviceKey),
                                         KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS) {
    hr = E_FAIL;
    return hr;
  }
  // The class in upper case, whatever case the class keys carry.
  set_terminated_string(key, "HAL_CLSID", platform::to_utf16(platform::format_guid(m_clsidHal)));
  for (const DeviceKeyString& value : kDeviceKeyStrings) set_terminated_string(key, value.name, value.data);
  // STI_ESC is a DWORD: 1 when m_bStiEscape is set, otherwise 0.
  key.set_dword("STI_ESC", m_bStiEscape ? 1 : 0);
  set_terminated_string(key, "IMAGE_PROCESSING", u"OEM1");
  return hr;
}

// Sets process-wide COM security from an own-permission record without launch rights, with packet
// authentication and impersonation allowed. CoInitializeSecurity takes effect only once per
// process, so this must run before the first marshalling.
HRESULT CQRMHALServiceModuleBase::InitializeSecurity() {
  HRESULT rc = S_OK;
  CFuncTraceHolder trace;
  TraceCall(trace, u"CQRMHALServiceModuleT::InitializeSecurity", &rc, u"rc = 0x%08X", u"void");
  const auto record = mk900service::own_permission_record(COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL);
  CoInitializeSecurity(record.data(), -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  return rc;
}
