// The proxy's IQRMHAL operations: the checks of its own, the identity
// reply, and the forwarding to the service.
#include "scanner_inproc.h"

#include "client_log.h"
#include "common/utilities.h"

using inproc::LogDataInfo;
using inproc::LogError;
using inproc::LogInfo;
using inproc::Low32;
using inproc::TextOrNull;

namespace {

// Bit 30 of a non-standard control word: a word this client does not pass on.
constexpr DWORD kUnforwardedBit = 0x40000000;
constexpr DWORD kLastForwardedCode = 34;
constexpr LONG kFirstBoundary = 1;
constexpr LONG kLastBoundary = 6;

}  // namespace

CQRMHALScannerInProc::CQRMHALScannerInProc() : CLogClientSet(kFeature) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"ctor<ScannerIP>", &hr, nullptr);
}

CQRMHALScannerInProc::~CQRMHALScannerInProc() {
  LogInfo(*this, u"~ctor(ScannerIP)");
  // Closing and unlocking are the caller's business: the service releases
  // the scanner when its reference goes.
  m_service.reset();
  m_host.reset();
  m_metaBuffer.reset();
}

IQRMMemMgr* CQRMHALScannerInProc::GetMemMgr() { return nullptr; }

platform::ComPtr<IQRMHAL> CQRMHALScannerInProc::Service() {
  std::lock_guard lock(object_lock_);
  return m_service;
}

platform::ComPtr<IQRMModuleHost> CQRMHALScannerInProc::Host() {
  std::lock_guard lock(object_lock_);
  return m_host;
}

// With no service, hr stays E_NOTIMPL and *lpStatus keeps the caller's value. The in-process class
// then returns that result without asking its partner, so neither scanner is locked.
HRESULT CQRMHALScannerInProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  LogInfo(*this, u"LockScanner Entered");
  LogDataInfo(*this, u"LockScanner Params: PID = 0x%08X, DWORD dwTimeout = %d", lPID, dwTimeout);
  if (lPID == 0 || !lpStatus) return E_INVALIDARG;
  HRESULT hr = E_NOTIMPL;
  if (const auto service = Service()) {
    std::lock_guard lock(lock_section_);
    *lpStatus = 0;
    // Set before the request and kept whatever the answer: the service keeps
    // its own lock state and answers a forwarded Read itself.
    m_locked = true;
    // *lpStatus was zeroed above, so a service that writes no status reports 0.
    hr = service->LockScanner(lPID, lpStatus, dwTimeout);
    if (FAILED(hr)) {
      LogError(*this, u"CQRMHALScannerInProc::raw_LockScanner HAL Service threw exception 0x%08X on LockScanner", hr);
    }
  }
  LogInfo(*this, u"LockScanner Exit. [0x%08X]", *lpStatus);
  return hr;
}

// The checks run in a fixed order: a null pointer gives E_INVALIDARG, then not locked gives
// E_FAIL, then no service gives E_NOTIMPL. A second unlock in a row therefore gets E_FAIL.
HRESULT CQRMHALScannerInProc::raw_UnlockScanner(LONG* lpStatus) {
  LogInfo(*this, u"UnlockScanner Entered");
  HRESULT hr = S_OK;
  const auto service = Service();
  if (!lpStatus) {
    hr = E_INVALIDARG;
  } else if (!m_locked) {
    hr = E_FAIL;
  } else if (!service) {
    hr = E_NOTIMPL;
  } else {
    std::lock_guard lock(lock_section_);
    // The flag is cleared before the service answers. A failing service unlock still leaves this
    // proxy counting itself unlocked.
    m_locked = false;
    *lpStatus = 0;
    hr = service->UnlockScanner(lpStatus);
    if (FAILED(hr)) {
      LogError(*this, u"CQRMHALScannerInProc::raw_UnlockScanner HAL Service threw exception 0x%08X on UnlockScanner",
               hr);
    }
  }
  // lpStatus is null here only on the E_INVALIDARG path, which skips the exit log.
  if (lpStatus) LogInfo(*this, u"UnlockScanner Exit. [0x%08X]", *lpStatus);
  return hr;
}

HRESULT CQRMHALScannerInProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"raw_Read", &hr,
                     u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                     TextOrNull(strMMRasterName), TextOrNull(strMMMetaData), lSessionBoundary);
  const auto service = Service();
  // The checks come in the order lock, boundary, service. An unlocked Read with boundary 9 gets
  // QRMHAL_E_NOT_LOCKED, not the boundary error.
  if (!m_locked) {
    hr = QRMHAL_E_NOT_LOCKED;
  } else if (lSessionBoundary < kFirstBoundary || lSessionBoundary > kLastBoundary) {
    hr = QRMHAL_E_BAD_BOUNDARY;
  } else if (!service) {
    hr = E_UNEXPECTED;
  } else {
    hr = service->Read(strMMRasterName, strMMMetaData, lSessionBoundary);
    if (FAILED(hr)) LogError(*this, u"CQRMHALScannerInProc::raw_Read HAL Service threw exception 0x%08X on Read", hr);
  }
  // StartTrace was given hr's address. Reset runs only after hr holds the final result.
  trace.Reset();
  return hr;
}

HRESULT CQRMHALScannerInProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"raw_Control", &hr,
                     u"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X", lCC,
                     TextOrNull(strXMLIn), Low32(strXMLOut), Low32(pvBufIn), Low32(pvBufOut));
  const DWORD word = static_cast<DWORD>(lCC);
  const DWORD code = QRMHALCode(lCC);
  // strXMLIn may be null. Only the output text pointer and both VARIANTs are required, and a
  // missing one gives E_FAIL before the word is decoded.
  if (!strXMLOut || !pvBufIn || !pvBufOut) {
    LogError(*this, u"NULL argument error");
    hr = E_FAIL;
  } else if (QRMHALIsStandard(lCC)) {
    // The log splits the word into its code, its top byte as flags, and its value field.
    LogDataInfo(*this, u"STANDARD CONTROL CODE: CC = 0x%02X, Flags = 0x%02X, Value = 0x%04X", code, word >> 24,
                QRMHALValue(lCC));
    // Standard codes above 34 never reach the service.
    if (code > kLastForwardedCode) {
      hr = E_NOTIMPL;
    } else if (code == QRMHAL_CC_GET_SCANNERS) {
      *strXMLOut = SysAllocString(HALIDList().c_str());
      // The identity query is built from m_model and m_serviceClasses alone, so it works before
      // any open. A failed allocation gives E_OUTOFMEMORY.
      hr = *strXMLOut ? S_OK : E_OUTOFMEMORY;
    } else if (code == QRMHAL_CC_OPEN) {
      std::lock_guard lock(lock_section_);
      hr = Open(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    } else if (code == QRMHAL_CC_CLOSE) {
      std::lock_guard lock(lock_section_);
      hr = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    } else {
      hr = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    }
  } else if (word & kUnforwardedBit) {
    // This E_NOTIMPL lets the in-process class's raw_Control go on to its partner. Any other
    // failure, such as the E_FAIL below for a missing service, is returned there directly.
    hr = E_NOTIMPL;
  } else if (!Service()) {
    LogError(*this, u"No HAL Service opened");
    hr = E_FAIL;
  } else {
    hr = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  trace.Reset();
  return hr;
}

// Forward takes its own counted copy of the service. A standard code on an unopened proxy gets
// E_NOTIMPL, and the service call runs outside object_lock_.
HRESULT CQRMHALScannerInProc::Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  const auto service = Service();
  if (!service) return E_NOTIMPL;
  const HRESULT hr = service->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  if (FAILED(hr))
    LogError(*this, u"CQRMHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control", hr);
  return hr;
}

// m_serviceClasses is a fixed array of ten, so the list always carries ten HALGUID entries with
// IDs 0 to 9, including empty ones. For model "X", the list is the root tag, 31 spaces, then each
// entry followed by 31 spaces, and finally the closing tag.
std::u16string CQRMHALScannerInProc::HALIDList() const {
  const std::u16string blanks(31, u' ');
  std::u16string text = u"<HALIDList ScannerModel=\"" + m_model + u"\">" + blanks;
  for (size_t i = 0; i < m_serviceClasses.size(); ++i) {
    text += FormatStringC(u"<HALGUID ID=\"%d\">", static_cast<int>(i)) + m_serviceClasses[i] + u"</HALGUID>" + blanks;
  }
  return text + u"</HALIDList>";
}
