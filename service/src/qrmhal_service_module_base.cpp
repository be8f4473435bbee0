// The module's instance; its registration is in service_registration.cpp.
#include "service/qrmhal_service_module_base.h"

#include <cstring>

#include "common/utilities.h"
#include "platform/module.h"
#include "platform/wide_string.h"
#include "service/object_map.h"

// Derives the instance from the running program's own path, turned into UTF-16.
int CQRMHALServiceModuleBase::InitServiceInstance() {
  return InitServiceInstance(platform::to_utf16(platform::program_path().string()));
}

int CQRMHALServiceModuleBase::InitServiceInstance(std::u16string_view path) {
  AddCommonFilesToPath(u"Halvorn2010");
  // An empty path, one longer than kMaxProgramPath, or one that derive_service_instance rejects
  // gives -1 before any member is set.
  if (path.empty() || path.size() > mk900service::kMaxProgramPath) return -1;
  const auto instance = mk900service::derive_service_instance(path);
  if (!instance) return -1;
  m_szServiceName = instance->service_name;
  m_strHalName = instance->hal_name;
  m_strInstance = instance->instance;
  m_strDeviceKey = instance->device_key;
  m_strModule = instance->module;

  // The derived digit indexes kInstanceTable directly, so it must name one of its rows.
  const auto& row = mk900service::kInstanceTable[instance->digit];
  m_clsidHal = instance->clsid;
  m_strHalClsid = row.clsid;
  m_strAppId = row.appid;
  m_nInstanceDigit = instance->digit;
  m_strInstanceNumber = platform::to_utf16(std::to_string(instance->digit));
  m_strShortName = mk900service::kShortName;
  m_strLLDName = mk900service::kLLDName;
  m_strTlbId = mk900service::kTlbId;
  m_strCategoryId = mk900service::kCategoryId;

  GetDeviceKeyString(u"FIRMWARE_UPDATER", m_strFirmwareUpdater);
  GetDeviceKeyString(u"FriendlyName", m_strFriendlyName);
  // Entries of any class other than this instance's HAL class lose their create function, so the
  // map creates only that class.
  for (ObjectMapEntry& entry : ObjectMap()) {
    if (*entry.pclsid != m_clsidHal) entry.pfnCreateInstance = nullptr;
  }
  GetDeviceKeyString(u"SymbolicName", m_strSymbolicName);
  m_dwLoopThreadId = 0;
  m_hStopEvent = platform::Event::create(false, false);
  return 0;
}

// E_FAIL, with `value` unchanged, when the device key is unset or won't open, the read fails, or
// the type is not REG_SZ or REG_EXPAND_SZ.
HRESULT CQRMHALServiceModuleBase::GetDeviceKeyString(const char16_t* name, std::u16string& value) {
  // 260 characters, as the key's strings are read everywhere.
  constexpr DWORD kBufferBytes = 520;
  platform::RegKey key;
  if (m_strDeviceKey.empty() ||
      key.open(HKEY_LOCAL_MACHINE, platform::to_utf8(m_strDeviceKey), KEY_READ) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  BYTE data[kBufferBytes];
  DWORD size = kBufferBytes;
  DWORD type = 0;
  if (key.query_value(platform::to_utf8(std::u16string_view(name)), &type, data, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return E_FAIL;
  }
  if (size == 0) {
    value.clear();
    return S_OK;
  }
  std::u16string text(size / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
  // The byte count must be even, and the data must end in a NUL: 6 bytes holding u"ab\0" give
  // three units and pass, while 5 bytes fail.
  if (size % sizeof(char16_t) != 0 || text.back() != u'\0') return E_FAIL;
  // Read up to the first NUL, so an embedded NUL cuts the value there.
  value = platform::wide_view(text.c_str());
  return S_OK;
}

bool CQRMHALServiceModuleBase::BeginTrace(CFuncTraceHolder& trace, const char16_t* name) {
  // No trace object is made unless info logging is on in the feature or data flags and a log
  // object exists; on success `trace` holds the new one.
  if (!((_getFeatureFlag() | _getDataFlag()) & LogEntryInfo) || !GetLogObject()) return false;
  trace.Reset(new CFuncTrace(name, GetLogObject(), &GetFeatureName(), FeatureFlagAddress(), &GetDataFeatureName(),
                             DataFlagAddress()));
  return true;
}
