// Calibration of the engine family's device object: a thread of its own
// runs the binding's calibration steps and reports through the calibration
// fields, which the status code reads on the caller's thread.
#include <cstring>

#include "common/utilities.h"
#include "lld/control_documents.h"
#include "lld/corvex_oem_lld.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"

namespace lld {

// Runs on the thread that StartCalibration creates. The fields it writes are read by
// GetCalibrationStatus on the caller's thread, which collects the thread once the state reads
// complete or failed.
DWORD CQRMCorvexOEMLLD::CalibrationThread() {
  // The start event is set first, so StartCalibration's wait of one time unit ends as soon as the
  // thread runs.
  m_CalibrationStart.set();
  m_dwCalibrationState = kCalibrationRunning;
  // The plain binding has no calibration steps: the calibration is complete
  // as soon as it runs.
  m_byCalibrationProgress = 100;
  m_dwCalibrationState = kCalibrationComplete;
  return 0;
}

// Joins a held thread for up to wait_ms; with 0, only a thread that has already ended is joined.
// Either way the thread is no longer held afterwards, so StartCalibration may start another.
void CQRMCorvexOEMLLD::CollectCalibrationThread(DWORD wait_ms) {
  if (!m_bCalibrationThreadHeld) return;
  if (m_CalibrationThread.join(wait_ms) != WAIT_OBJECT_0) {
    // No thread is killed here: it is asked to stop and let go.
    m_bStopCalibration = true;
    LogError(*this, u"The calibration thread did not end in time and is let go.");
    m_CalibrationThread.detach();
  }
  m_CalibrationThread = platform::Thread();
  m_bCalibrationThreadHeld = false;
}

// Asks the thread to stop, then waits up to 30 time units before letting it go.
void CQRMCorvexOEMLLD::StopCalibrationThread() {
  m_bStopCalibration = true;
  CollectCalibrationThread(30 * m_dwCalibrationTimeUnit);
}

DWORD CQRMCorvexOEMLLD::StartCalibration(BSTR* pstrXMLOut) {
  *pstrXMLOut = nullptr;
  // A thread not yet collected, such as one an unlock left behind, refuses the start until
  // GetCalibrationStatus collects it.
  if (m_ulStatus != kStateLocked || m_bCalibrationThreadHeld) return RefusedInState(u"StartCalibration");
  m_dwCalibrationState = kCalibrationStarted;
  m_dwCalibrationError = 0;
  m_byCalibrationProgress = 0;
  m_bStopCalibration = false;
  // The fields and the start event are reset before the thread exists. The thread then starts from
  // a clean state, and a set left over from an earlier run cannot end the wait below.
  m_CalibrationStart.reset();
  if (!m_CalibrationThread.start([this] { return CalibrationThread(); })) {
    LogError(*this, u"StartCalibration failed because could not create the calibration thread");
    return LLD_E_NO_MEMORY;
  }
  m_bCalibrationThreadHeld = true;
  if (WaitWithMessageLoop(m_CalibrationStart, m_dwCalibrationTimeUnit) != WAIT_OBJECT_0) {
    LogError(*this, u"StartCalibration failed because the calibration thread did not start");
    // A thread that did not signal in time is let go at once, and the device object stays locked.
    CollectCalibrationThread(0);
    return LLD_E_NO_MEMORY;
  }
  platform::Bstr document(CalibrationStartDocument(m_Settings.ProductName()));
  if (document.is_null()) throw std::bad_alloc();
  // The device object stays in the calibrating state until a status call sees the thread's final
  // state.
  m_ulStatus = kStateCalibrating;
  *pstrXMLOut = document.detach();
  return 0;
}

DWORD CQRMCorvexOEMLLD::GetCalibrationStatus(BYTE* pOut, size_t* pstOutBuffSize, BSTR* pstrXMLOut) {
  const size_t capacity = *pstOutBuffSize;
  *pstOutBuffSize = 0;
  if (m_ulStatus != kStateLocked && m_ulStatus != kStateCalibrating) return RefusedInState(u"GetCalibrationStatus");
  if (capacity < sizeof(DWORD)) {
    LogError(*this, u"GetCalibrationStatus failed because stOutBuffSize = %d", static_cast<int>(capacity));
    return LLD_E_INVALID_PARAM;
  }
  std::memset(pOut, 0, sizeof(DWORD));
  *pstrXMLOut = nullptr;
  if (m_ulStatus == kStateCalibrating) {
    const DWORD state = m_dwCalibrationState;
    // The call that first sees the final state collects the thread and returns to locked, while
    // still reporting that state. The next call asks the device instead.
    if (state == kCalibrationComplete || state == kCalibrationFailed) {
      CollectCalibrationThread(30 * m_dwCalibrationTimeUnit);
      m_ulStatus = kStateLocked;
    }
  } else {
    // A calibration left by an unlock is collected first.
    CollectCalibrationThread(30 * m_dwCalibrationTimeUnit);
    BYTE calibrated = 0;
    if (!m_CorvexScanner.IsCalibrated(&calibrated)) {
      const DWORD error = EngineFailure();
      LogError(*this, u"GetCalibrationStatus failed because g_CorvexOEMScanner.IsCalibrated failed with %d",
               static_cast<int>(error));
      return error;
    }
    m_byCalibrationProgress = 0;
    m_dwCalibrationError = 0;
    m_dwCalibrationState = calibrated ? kCalibrationDone : kCalibrationNone;
  }
  const DWORD state = m_dwCalibrationState;
  const DWORD error = m_dwCalibrationError;
  platform::Bstr document(CalibrationStatusDocument(state, m_byCalibrationProgress, error, GetLastErrorString(error)));
  if (document.is_null()) throw std::bad_alloc();
  std::memcpy(pOut, &state, sizeof(state));
  *pstOutBuffSize = sizeof(state);
  *pstrXMLOut = document.detach();
  return 0;
}

}  // namespace lld
