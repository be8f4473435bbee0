#include "lld/qrm_base_lld.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/utilities.h"
#include "lld/control_codes.h"
#include "lld/device_key.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "mk900/device_ids.h"
#include "platform/module.h"
#include "platform/wide_string.h"

namespace lld {
namespace {

// Keeps a second handle of the device semaphore `name` open while the
// library is loaded. The object then stays in the process between the
// scanner's opens, and a later open finds it there: a new open or creation
// goes through the root's object gate, which another process (in a shared
// root, another member) may hold past its bound, and that failure reads as
// the scanner in use, for which every caller waits its turn in vain.
void KeepSemaphoreObject(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, platform::Semaphore> kept;
  std::lock_guard lock(mutex);
  if (kept.contains(name)) return;
  if (platform::Semaphore semaphore = platform::Semaphore::open(name)) kept.emplace(name, std::move(semaphore));
}

}  // namespace

std::u16string DeviceSerialPart(std::u16string_view device_path) {
  const size_t pid = device_path.find(u"pid_");
  if (pid == std::u16string_view::npos) return {};
  const size_t start = device_path.find(u'#', pid);
  if (start == std::u16string_view::npos) return {};
  const std::u16string_view rest = device_path.substr(start + 1);
  return std::u16string(rest.substr(0, rest.find(u'#')));
}

CQRMBaseLLD::CQRMBaseLLD(std::u16string device_path)
    : CLogClientSet(u"QRM Base LLD"), m_strDevicePath(std::move(device_path)) {
  // A 64-bit build: the 64-bit data source's path.
  std::vector<std::u16string> values =
      ReadDeviceKeyValues(m_strDevicePath, {"TWAIN_64_PATH", "FriendlyName", "HAL_MODEL"});
  if (!values[0].empty()) m_strTwainVersion = GetFileVersionString(values[0]);
  m_strFriendlyName = std::move(values[1]);
  m_strModelKey = std::move(values[2]);
  const auto own_file = platform::module_path_of(reinterpret_cast<const void*>(&DeviceSerialPart));
  if (!own_file.empty()) m_strDriverVersion = GetFileVersionString(platform::to_utf16(own_file.string()));
}

CQRMBaseLLD::~CQRMBaseLLD() { CloseDeviceSemaphore(); }

DWORD CQRMBaseLLD::DoControlCode(DWORD code, BSTR /*strXMLIn*/, BSTR* pstrXMLOut, const BYTE* /*pIn*/,
                                 size_t /*stSizeIn*/, BYTE* pOut, size_t* pstOutBuffSize) {
  switch (code) {
    case QRMHAL_CC_GET_FIRMWARE_VERSION: return GetFirmwareVersion(pstrXMLOut);
    case LLD_CC_GET_BACKGROUND: return GetBackgroundData(pOut, pstOutBuffSize, pstrXMLOut);
    default: return LLD_E_NOT_IMPLEMENTED;
  }
}

DWORD CQRMBaseLLD::Read(BYTE* /*buffer*/, size_t* /*size*/, BSTR* /*pstrMetaOut*/, DWORD* /*boundary*/) {
  return LLD_E_NOT_IMPLEMENTED;
}

DWORD CQRMBaseLLD::ResetHardware() {
  if (m_ulStatus == kStateLocked) return 0;
  LogError(*this, u"ResetHardware failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
  return LLD_E_WRONG_SEQUENCE;
}

DWORD CQRMBaseLLD::GetFirmwareVersion(BSTR* pstrXMLOut) {
  *pstrXMLOut = SysAllocStringLen(m_strFirmwareVersion.data(), static_cast<UINT>(m_strFirmwareVersion.size()));
  return 0;
}

DWORD CQRMBaseLLD::GetBackgroundData(BYTE* pOut, size_t* pstOutBuffSize, BSTR* pstrXMLOut) {
  if (!pstOutBuffSize) {
    LogError(*this, u"GetBackgroundData failed because pstOutBuffSize = NULL");
    return LLD_E_INVALID_PARAM;
  }
  if (m_Background.empty() || m_BackgroundDescription.is_null()) {
    LogError(*this, u"GetBackgroundData failed because no background data is kept");
    return LLD_E_WRONG_SEQUENCE;
  }
  if (!pOut || *pstOutBuffSize < m_Background.size()) {
    LogError(*this, u"GetBackgroundData failed because the buffer holds %u bytes of %u",
             static_cast<unsigned>(pOut ? *pstOutBuffSize : 0), static_cast<unsigned>(m_Background.size()));
    *pstOutBuffSize = m_Background.size();
    return LLD_E_INVALID_PARAM;
  }
  std::memcpy(pOut, m_Background.data(), m_Background.size());
  *pstOutBuffSize = m_Background.size();
  *pstrXMLOut = m_BackgroundDescription.copy();
  return 0;
}

void CQRMBaseLLD::KeepBackgroundData(std::vector<BYTE> data, std::u16string_view description) {
  m_Background = std::move(data);
  m_BackgroundDescription = platform::Bstr(description);
}

DWORD CQRMBaseLLD::CreateDeviceSemaphore(std::u16string_view prefix) {
  const std::u16string serial = DeviceSerialPart(m_strDevicePath);
  m_strSemaphorePrefix = prefix;
  m_strSemaphoreName = m_strSemaphorePrefix + serial;
  m_strSerialNumber = serial;
  if (m_dwProductId == mk900::kProductId) {
    while (m_strSerialNumber.size() > 1 && m_strSerialNumber.back() == u'0') m_strSerialNumber.pop_back();
    m_strSerialNumber = ToUpper(m_strSerialNumber);
  }
  const std::string name = platform::to_utf8(m_strSemaphoreName);
  m_Semaphore = platform::Semaphore::open(name);
  if (!m_Semaphore) {
    const DWORD error = platform::last_error();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      m_Semaphore = platform::Semaphore::create(name, 1, 1, platform::SemaphoreHolders::tracked);
      if (!m_Semaphore && platform::last_error() == ERROR_ACCESS_DENIED) m_Semaphore = platform::Semaphore::open(name);
    }
  }
  if (!m_Semaphore) {
    // The root's objects held by another process past the bound (in a
    // shared root, possibly another member's) leave the scanner in use; an
    // entry at the semaphore's name that this process may not use (said on
    // stderr with the entry's name) leaves it unreachable.
    const DWORD error = platform::last_error();
    LogError(*this, u"OpenScanner failed to create named semaphore - %s", m_strSemaphoreName.c_str());
    if (error == ERROR_BUSY) return LLD_E_IN_USE;
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ? LLD_E_NO_CONNECTION : LLD_E_NO_MEMORY;
  }
  KeepSemaphoreObject(name);
  return 0;
}

DWORD CQRMBaseLLD::ReserveDeviceSemaphore(DWORD wait_ms) {
  if (!m_Semaphore) {
    if (const DWORD error = CreateDeviceSemaphore(m_strSemaphorePrefix)) return error;
  }
  const DWORD wait = WaitWithMessageLoop(m_Semaphore, wait_ms);
  if (wait == WAIT_OBJECT_0) {
    m_bSemaphoreHeld = true;
    return 0;
  }
  const DWORD error = platform::last_error();
  CloseDeviceSemaphore();
  if (wait == WAIT_TIMEOUT) {
    LogError(*this, u"OpenScanner failed to reserve the semaphore because is in use");
    return LLD_E_IN_USE;
  }
  LogError(*this, u"OpenScanner failed to reserve semaphore. GetLastError()=0x%X", static_cast<unsigned>(error));
  return LLD_E_NO_MEMORY;
}

void CQRMBaseLLD::ReleaseDeviceSemaphore() {
  if (!m_bSemaphoreHeld) return;
  m_Semaphore.release();
  m_bSemaphoreHeld = false;
}

void CQRMBaseLLD::CloseDeviceSemaphore() {
  ReleaseDeviceSemaphore();
  m_Semaphore = platform::Semaphore();
}

}  // namespace lld
