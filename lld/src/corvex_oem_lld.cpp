/*
 * Runs the scanner object's life over the command driver binding, held in m_CorvexScanner, with
 * m_ulStatus moving from closed to open to locked and, through reads, to reading. OpenScanner
 * takes the device semaphore only for the time it needs to load, initialize and read the
 * configuration, then gives it back. LockScanner takes the semaphore again for a job, and
 * UnlockScanner gives it back. CloseScanner unloads the binding and closes the semaphore.
 * DoControlCode routes each control code to these methods and may first reload a binding that was
 * freed on demand. Binding failures are read through GetLastLLDError after the failing call.
 */
#include "lld/corvex_oem_lld.h"

#include <cstring>

#include "common/utilities.h"
#include "lld/control_codes.h"
#include "lld/function_trace.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_configuration.h"
#include "lld/scanner_enum.h"

namespace lld {
namespace {

// Copies sizeof(DWORD) bytes with memcpy, so input at any alignment is read in host byte order;
// callers check the buffer size before each read.
DWORD ReadWord(const BYTE* bytes) {
  DWORD value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// Options bit 0 of the lock input: keep the configuration read at open.
constexpr DWORD kLockKeepConfiguration = 0x1;

}  // namespace

CQRMCorvexOEMLLD::CQRMCorvexOEMLLD(std::u16string device_path)
    : CLogClientSet(u"QRM Corvex OEM LLD"),
      CQRMBaseLLD(std::move(device_path)),
      m_CorvexScanner(g_CorvexOEMScanner),
      m_CalibrationStart(platform::Event::create(false, false)) {}

// The calibration thread is stopped before the object goes away, so it cannot run on a destroyed
// object.
CQRMCorvexOEMLLD::~CQRMCorvexOEMLLD() { StopCalibrationThread(); }

BOOL CQRMCorvexOEMLLD::LoadBinding(BOOL keep) {
  return m_CorvexScanner.LoadLLD(m_strDevicePath, m_strDriverFile, m_dwVendorId, m_dwProductId, m_bBindingMode,
                                 m_bRearGamma, m_bReloadOnDemand, keep);
}

// Falls back to LLD_E_INTERNAL when the binding reports 0, so a failed call never comes back as
// success.
DWORD CQRMCorvexOEMLLD::EngineFailure() const {
  const DWORD error = m_CorvexScanner.GetLastLLDError();
  return error != 0 ? error : LLD_E_INTERNAL;
}

std::u16string CQRMCorvexOEMLLD::GetLastErrorString(DWORD code) {
  CFuncTraceHolder trace;
  StartTrace(trace, *this, u"GetLastErrorString", nullptr, u"ErrorCode = 0x%X", static_cast<unsigned>(code));
  return CCorvexOEM::GetEngineErrorText(code);
}

// Allowed only from the closed state. On every path the semaphore is released at the end, and on
// failure it is also closed and whatever was loaded is unloaded, so a failed open leaves the
// object closed and holding nothing.
DWORD CQRMCorvexOEMLLD::OpenScanner() {
  if (m_ulStatus != kStateClosed) {
    LogError(*this, u"OpenScanner failed because scanner is already open");
    return LLD_E_WRONG_SEQUENCE;
  }
  if (const DWORD error = CreateDeviceSemaphore(m_strSemaphorePrefix)) return error;
  DWORD result = ReserveDeviceSemaphore(m_dwOpenWait);
  // A scanner busy in another process may still be opened when this process
  // already read its configuration.
  if (result == LLD_E_IN_USE && SharedConfiguration().held) result = 0;
  if (result == 0) {
    m_CorvexScanner.SetDeviceOptions(m_bDeviceOption, m_dwSuppressionWindow);
    if (!LoadBinding(FALSE)) {
      // The driver's busy answer stands: the scanner is there, in use.
      result = m_CorvexScanner.GetLastLLDError() == LLD_E_IN_USE ? LLD_E_IN_USE : LLD_E_NO_CONNECTION;
    } else {
      // An Initialize that fails while the last error is still 0 is not treated as a failure: the
      // open goes on to read the configuration.
      const BOOL initialized = m_CorvexScanner.Initialize();
      if (!initialized && m_CorvexScanner.GetLastLLDError() != 0) {
        result = m_CorvexScanner.GetLastLLDError();
        LogError(*this, u"OpenScanner failed because g_CorvexOEMScanner.Initialize() failed with error %d",
                 static_cast<int>(result));
        m_CorvexScanner.UnloadLLD(FALSE);
      } else {
        result = GetScannerCfg(m_bSemaphoreHeld);
        if (result != 0) {
          LogError(*this, u"OpenScanner failed because GetScannerCfg() failed with error %d", static_cast<int>(result));
        }
        // ReleaseOpen balances only a successful Initialize; the configuration is read before it,
        // while the open is still in force.
        if (initialized) m_CorvexScanner.ReleaseOpen();
        if (result != 0) m_CorvexScanner.UnloadLLD(FALSE);
      }
    }
  }
  // An open object does not keep the semaphore; LockScanner reserves it again for each job.
  ReleaseDeviceSemaphore();
  if (result != 0) {
    CloseDeviceSemaphore();
    return result;
  }
  m_ulStatus = kStateOpen;
  return 0;
}

// The input's first word is the wait for the semaphore, and an optional second word holds options.
// For example, eight bytes holding a wait of 1000 and options 0 reserve with wait 1000 and read
// the configuration again, while options 1, or a four-byte input, keep the configuration read at
// open.
DWORD CQRMCorvexOEMLLD::LockScanner(const BYTE* pIn, size_t stSizeIn) {
  if (m_ulStatus != kStateOpen) {
    LogError(*this, u"LockScanner failed because m_ulStatus=%d", static_cast<int>(m_ulStatus));
    return LLD_E_WRONG_SEQUENCE;
  }
  if (!pIn || stSizeIn < 4) return LLD_E_INVALID_PARAM;
  const bool present = IsDeviceOn(m_strDevicePath);
  // With reload on arrival, a change from absent to present marks the binding for reload; presence
  // is tracked only in this mode.
  if (m_bReloadOnArrival) {
    if (present && !m_bLastPresence) m_CorvexScanner.SetReloadPending();
    m_bLastPresence = present;
  }
  if (!present) return LLD_E_NO_CONNECTION;
  if (const DWORD error = ReserveDeviceSemaphore(ReadWord(pIn))) return error;
  if (stSizeIn >= 8 && !(ReadWord(pIn + 4) & kLockKeepConfiguration)) {
    // If the configuration read fails, the semaphore is released, so a failed lock does not keep
    // the device reserved.
    if (const DWORD error = GetScannerCfg(true)) {
      ReleaseDeviceSemaphore();
      return error;
    }
  }
  m_dwLastBoundary = LLD_BOUNDARY_JOB;
  m_ulStatus = kStateLocked;
  return 0;
}

// Accepted in the locked state or any later one. A running read is cancelled before the semaphore
// is given back, and the cancel's result does not stop the unlock.
DWORD CQRMCorvexOEMLLD::UnlockScanner() {
  if (m_ulStatus < kStateLocked) {
    LogError(*this, u"UnlockScanner failed because is not locked");
    return LLD_E_WRONG_SEQUENCE;
  }
  CancelOperation();
  ReleaseDeviceSemaphore();
  m_ulStatus = kStateOpen;
  m_CorvexScanner.ClearPageStarted();
  return 0;
}

// Returns 0 without doing anything in every state but reading. If ReleaseUnit fails, the state
// stays reading and the binding's error is returned.
DWORD CQRMCorvexOEMLLD::CancelOperation() {
  if (m_ulStatus != kStateReading) {
    LogInfo(*this, u"Cancel operation no work to do, m_ulStatus is %d", static_cast<int>(m_ulStatus));
    return 0;
  }
  if (!m_CorvexScanner.ReleaseUnit()) {
    const DWORD error = m_CorvexScanner.GetLastLLDError();
    LogError(*this, u"CancelOperation failed because m_CorvexScanner.ReleaseUnit(1) failed with %d",
             static_cast<int>(error));
    return error;
  }
  m_ulStatus = kStateLocked;
  m_dwLastBoundary = LLD_BOUNDARY_JOB;
  return 0;
}

// Only asks the binding to end the read; m_ulStatus is left as it is.
void CQRMCorvexOEMLLD::CancelRunningRead() {
  LogInfo(*this, u"Cancel operation ends the running read");
  m_CorvexScanner.CancelRunningRead();
}

DWORD CQRMCorvexOEMLLD::GetStatus() {
  // A locked object whose device has gone, or whose binding is unloaded, is reported as closed;
  // m_ulStatus itself is not changed.
  if (m_ulStatus == kStateLocked && (!IsDeviceOn(m_strDevicePath) || !m_CorvexScanner.IsLoaded())) return kStateClosed;
  return m_ulStatus;
}

// The output is cleared first, so every failure path returns with it null. Allowed only when open
// or locked.
DWORD CQRMCorvexOEMLLD::ResetCurrentSettings(BSTR* pstrXMLOut) {
  *pstrXMLOut = nullptr;
  if (m_ulStatus != kStateOpen && m_ulStatus != kStateLocked) {
    LogError(*this, u"ResetCurrentSettings failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    return LLD_E_WRONG_SEQUENCE;
  }
  if (!m_Settings.Reset()) {
    LogError(*this, u"ResetCurrentSettings failed m_Settings.Reset() failed");
    return LLD_E_INTERNAL;
  }
  if (m_Settings.GetCurrent().is_null()) {
    LogError(*this, u"ResetCurrentSettings failed m_Settings.GetCurrent() failed");
    return LLD_E_INTERNAL;
  }
  *pstrXMLOut = m_Settings.GetCurrent().copy();
  return 0;
}

DWORD CQRMCorvexOEMLLD::GetScannerSupportedString(BSTR* pstrXMLOut) {
  return Traced(*this, u"GetScannerSupportedString", [&]() -> DWORD {
    *pstrXMLOut = m_Settings.GetSupported();
    if (*pstrXMLOut) return 0;
    LogError(*this, u"GetScannerSupportedString failed because m_Settings.GetSupported failed");
    return LLD_E_INTERNAL;
  });
}

DWORD CQRMCorvexOEMLLD::GetScannerCurrentString(BSTR* pstrXMLOut) {
  return Traced(*this, u"GetScannerCurrentString", [&]() -> DWORD {
    if (m_Settings.GetCurrent().is_null()) {
      LogError(*this, u"GetScannerCurrentString failed because m_Settings.GetCurrent failed");
      return LLD_E_INTERNAL;
    }
    *pstrXMLOut = m_Settings.GetCurrent().copy();
    return 0;
  });
}

// The first word selects the event. Arrival marks a reload when reload on arrival is set. Closing
// frees the binding only when reload on demand is set without reload on arrival. Any other event
// is ignored, and a well-sized input always returns 0.
DWORD CQRMCorvexOEMLLD::SessionStateChanged(const BYTE* pIn, size_t stSizeIn) {
  if (!pIn || stSizeIn < 4) return LLD_E_INVALID_PARAM;
  switch (ReadWord(pIn)) {
    case kDeviceArrivalEvent:
      if (m_bReloadOnArrival) m_CorvexScanner.SetReloadPending();
      break;
    case kDeviceClosingEvent:
      if (!m_bReloadOnArrival && m_bReloadOnDemand) m_CorvexScanner.UnloadLLD(TRUE);
      break;
    default: break;
  }
  return 0;
}

// Works from any state but closed. When the object is only open, UnlockScanner returns early and
// its result is ignored.
DWORD CQRMCorvexOEMLLD::CloseScanner() {
  if (m_ulStatus == kStateClosed) {
    LogError(*this, u"CloseScanner failed because scanner is not open");
    return LLD_E_WRONG_SEQUENCE;
  }
  UnlockScanner();
  // The calibration thread works through the command driver: it ends before
  // the driver is released.
  StopCalibrationThread();
  {
    // ReleaseOpen and UnloadLLD both run while the hold returned by Hold() is in scope.
    auto hold = m_CorvexScanner.Hold();
    m_CorvexScanner.ReleaseOpen();
    m_CorvexScanner.UnloadLLD(FALSE);
  }
  CloseDeviceSemaphore();
  m_ulStatus = kStateClosed;
  return 0;
}

// The reload is done only for device codes other than the device event, when the binding is
// unloaded but still referenced and the device is present.
DWORD CQRMCorvexOEMLLD::DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, const BYTE* pIn, size_t stSizeIn,
                                      BYTE* pOut, size_t* pstOutBuffSize) {
  // After the service's closing event freed the command driver, the next
  // device code of any open object loads it again.
  if (m_bReloadOnDemand && (code & LLD_CC_DEVICE) && code != LLD_CC_DEVICE_EVENT && !m_CorvexScanner.IsLoaded() &&
      m_CorvexScanner.GetReferenceCount() != 0 && IsDeviceOn(m_strDevicePath)) {
    LoadBinding(TRUE);
  }
  switch (code) {
    case QRMHAL_CC_STATUS: {
      // The caller's buffer must hold a whole DWORD; on success the size is set to exactly that.
      if (*pstOutBuffSize < sizeof(DWORD)) return LLD_E_INVALID_PARAM;
      const DWORD status = GetStatus();
      std::memcpy(pOut, &status, sizeof(status));
      *pstOutBuffSize = sizeof(status);
      return 0;
    }
    case QRMHAL_CC_CANCEL_OPERATION: return CancelOperation();
    case QRMHAL_CC_RESET_HARDWARE: return ResetHardware();
    case LLD_CC_UNLOCK: return UnlockScanner();
    case LLD_CC_LOCK: return LockScanner(pIn, stSizeIn);
    case LLD_CC_DEVICE_EVENT: return SessionStateChanged(pIn, stSizeIn);
    case QRMHAL_CC_RESET_SETTINGS: return ResetCurrentSettings(pstrXMLOut);
    case QRMHAL_CC_GET_SUPPORTED: return GetScannerSupportedString(pstrXMLOut);
    case QRMHAL_CC_GET_CURRENT: return GetScannerCurrentString(pstrXMLOut);
    case QRMHAL_CC_SET_CURRENT: return SetScannerCurrentString(strXMLIn);
    case QRMHAL_CC_INFO: return GetScannerInfoString(pstrXMLOut);
    case QRMHAL_CC_RESET_SCANNER_COUNTER: return ResetScannerCounter(strXMLIn, pIn, stSizeIn);
    case QRMHAL_CC_CONTROL: return ExecControl(strXMLIn, pIn, stSizeIn);
    case QRMHAL_CC_POLL_SENSOR: return PollSensor(strXMLIn, pOut, pstOutBuffSize);
    case QRMHAL_CC_POLL_BUTTONS: return PollButtons(pstrXMLOut);
    case QRMHAL_CC_START_CALIBRATION: return StartCalibration(pstrXMLOut);
    case QRMHAL_CC_GET_CALIBRATION_STATUS: return GetCalibrationStatus(pOut, pstOutBuffSize, pstrXMLOut);
    default: return CQRMBaseLLD::DoControlCode(code, strXMLIn, pstrXMLOut, pIn, stSizeIn, pOut, pstOutBuffSize);
  }
}

}  // namespace lld
