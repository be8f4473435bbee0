#include <optional>

#include "common/xml_store.h"
#include "lld_words.h"
#include "mk900/qrmhal.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_scanner.h"
#include "service/scan_state.h"

namespace {

constexpr std::u16string_view kDllSuffix = u".dll";

}  // namespace

std::string LibraryFileName(const std::u16string& system_name) {
  std::u16string_view stem = system_name;
  if (stem.size() > kDllSuffix.size() &&
      platform::equal_ignore_case_ascii(stem.substr(stem.size() - kDllSuffix.size()), kDllSuffix)) {
    stem.remove_suffix(kDllSuffix.size());
  }
  return "lib" + platform::to_utf8(stem) + ".so";
}

CQRMHALScannerBase::CQRMHALScannerBase(IHALScannerParent* parent, std::u16string symbolic_name, std::u16string lld_name,
                                       std::u16string firmware_updater, bool service_scanner)
    : CLogClientSet(kFeature),
      m_pParent(parent),
      m_strSymbolicName(std::move(symbolic_name)),
      m_strLLDName(std::move(lld_name)),
      m_strFirmwareUpdater(std::move(firmware_updater)),
      m_bServiceScanner(service_scanner) {
  CoFreeUnusedLibraries();
  LoadLibrary();
}

CQRMHALScannerBase::~CQRMHALScannerBase() {
  for (auto& [name, mapping] : m_mapMMFiles) {
    if (TraceOn()) _LogFmtInfo(u"Closing orphaned MMFile: %s", name.c_str());
  }
  m_mapMMFiles.clear();
  m_pRasterBlocks.reset();
  m_RasterBlocksTicket = {};
  Disconnect();
  // The state names its owner by address: it must not outlive the object,
  // or a later object made at the same place would own it.
  ClearScanStateIfOwned();
  UnloadLibrary();
}

void CQRMHALScannerBase::LoadLibrary() {
  if (TraceOn()) _LogFmtInfo(u"Attempting to load LLD named %s", m_strLLDName.c_str());
  // Only the root's system folder serves the library: never the current
  // folder, the program's folder or a search path.
  m_hLLD = platform::Module::load(platform::SystemRoot::system_dir(), LibraryFileName(m_strLLDName));
  if (!m_hLLD) {
    if (ErrorLogOn()) {
      _LogFmtError(u"Failed to Load LLD Name: %s, GetLastError=0x%08X", m_strLLDName.c_str(), platform::last_error());
    }
    return;
  }
  auto* control = m_hLLD.function<std::remove_pointer_t<PFN_QRMLLDControl>>("Control");
  if (!control && ErrorLogOn()) {
    _LogFmtError(u"Failed to import Control function, GetLastError=0x%08X", platform::last_error());
  }
  auto* read = m_hLLD.function<std::remove_pointer_t<PFN_QRMLLDRead>>("Read");
  if (!read && ErrorLogOn()) {
    _LogFmtError(u"Failed to import Read function, GetLastError=0x%08X", platform::last_error());
  }
  if (!control || !read) {
    m_hLLD.unload();
    return;
  }
  m_pfnControl = control;
  m_pfnRead = read;
}

// What the library (and the libraries it loads) keeps for its life and
// never frees, its static singletons, is left behind when it is unloaded:
// 296 bytes a load, which the sanitizer build's leak check reports at the
// service's stop. With the own polling scanner that is once a run, as it
// keeps the library loaded from the service's start to its stop, whatever
// the polling and client sessions in between; with polling switched off
// (NoButtonPoll), once for each client session that loads it anew.
void CQRMHALScannerBase::UnloadLibrary() {
  m_pfnControl = nullptr;
  m_pfnRead = nullptr;
  m_hLLD.unload();
}

HRESULT CQRMHALScannerBase::Disconnect() {
  HRESULT hr = S_OK;
  m_keptBuffers = KeptClientBuffers();
  // The library refuses both codes while another call uses the handle (one
  // this call runs nested in): the device object then lives on, so the
  // object keeps its handle and state rather than leave it open, and
  // locked, for good.
  if (m_bLocked) {
    if (TraceOn()) _LogFmtInfo(u"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    const LLDReply unlocked = CallLLD(m_pvDevHandle, kLLDUnlock);
    // Any other failed unlock does not change the result.
    if (!unlocked.ok && ErrorLogOn()) _LogFmtError(u"Failed to unlock scanner");
    if (!unlocked.ok && ReplyErrorCode(unlocked.result) == kLLDErrorBusy) return E_FAIL;
    m_bLocked = FALSE;
    ClearScanStateIfOwned();
  }
  if (m_bOpened) {
    if (TraceOn()) _LogFmtInfo(u"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    std::lock_guard lock(m_csScanner);
    const LLDReply closed = CallLLD(m_pvDevHandle, kLLDClose);
    if (!closed.ok) {
      hr = E_FAIL;
      if (ErrorLogOn()) _LogFmtError(u"Failed to disconnect scanner");
      if (ReplyErrorCode(closed.result) == kLLDErrorBusy) return hr;
    }
    m_bOpened = FALSE;
    m_pvDevHandle = nullptr;
  }
  return hr;
}

bool CQRMHALScannerBase::RefusedDuringLock(const char16_t* operation) {
  if (!m_bLockRunning) return false;
  if (ErrorLogOn()) _LogFmtError(u"%s refused: LockScanner of this scanner is waiting for the scanner", operation);
  return true;
}

void CQRMHALScannerBase::ClearScanStateIfOwned() { ScanState::Instance().ClearIfOwnedBy(this); }

CQRMHALScannerBase::LLDReply CQRMHALScannerBase::CallLLD(void* handle, DWORD word, BSTR xml_in, BSTR* xml_out, void* in,
                                                         size_t in_size, void* out, size_t* out_size) {
  LLDReply reply;
  if (!LibraryLoaded()) return reply;
  BSTR result = nullptr;
  reply.ok = m_pfnControl(handle, word, xml_in, xml_out, static_cast<BYTE*>(in), in_size, static_cast<BYTE*>(out),
                          out_size, &result) != FALSE;
  reply.result.attach(result);
  return reply;
}

DWORD CQRMHALScannerBase::ReplyErrorCode(const platform::Bstr& reply) {
  if (reply.is_null()) return 0;
  // A store of its own per reply: a nested call during a waiting one parses
  // its reply too.
  MSXML6StoreSTL store;
  const std::u16string text = reply.str();
  if (!store.LoadFromString(text.c_str()) || !store.SeekRoot()) return 0;
  return static_cast<DWORD>(store.GetValueInt(u"/Result/ErrorCode", 0));
}

const char16_t* CQRMHALScannerBase::ReplyText(BSTR text) { return text ? text : u"NULL"; }

// GetLogObject binds the flag words first; the data word never binds by
// itself.
bool CQRMHALScannerBase::TraceOn() { return GetLogObject() && (_getFeatureFlag() & LogEntryInfo); }
bool CQRMHALScannerBase::DataTraceOn() { return GetLogObject() && (_getDataFlag() & LogEntryInfo); }
bool CQRMHALScannerBase::ErrorLogOn() { return GetLogObject() && (_getFeatureFlag() & LogEntryError); }

HRESULT CQRMHALScannerBase::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  if (lPID == 0 || !lpStatus) return E_INVALIDARG;
  std::lock_guard lock(m_csScanner);
  HRESULT hr = E_FAIL;
  *lpStatus = 0;
  if (!LibraryLoaded()) return E_FAIL;
  if (m_bLocked) {
    // A second lock, by any process, only changes the owner.
    m_lOwnerPID = lPID;
    hr = S_OK;
  } else {
    DWORD wait = dwTimeout;
    m_bLockRunning = true;
    const LLDReply reply = CallLLD(m_pvDevHandle, kLLDLock, nullptr, nullptr, &wait, sizeof(wait));
    // Locked before it stops taking the lock: HoldsDevice never misses it.
    m_bLocked = reply.ok ? TRUE : FALSE;
    m_bLockRunning = false;
    if (reply.ok) {
      m_lOwnerPID = lPID;
      hr = S_OK;
    } else if (ReplyErrorCode(reply.result) == kLLDErrorBusy) {
      hr = QRMHAL_BUSY;
    }
  }
  if (TraceOn()) _LogFmtInfo(u"LockScanner Exit. lpStatus = [0x%08X]", static_cast<unsigned>(*lpStatus));
  return hr;
}

HRESULT CQRMHALScannerBase::raw_UnlockScanner(LONG* lpStatus) {
  if (!lpStatus) return E_INVALIDARG;
  *lpStatus = 0;
  if (RefusedDuringLock(u"UnlockScanner")) return E_FAIL;
  std::lock_guard lock(m_csScanner);
  m_keptBuffers = KeptClientBuffers();
  if (!LibraryLoaded()) return E_FAIL;
  if (!m_bLocked) return S_OK;
  ClearScanStateIfOwned();
  const LLDReply reply = CallLLD(m_pvDevHandle, kLLDUnlock);
  m_bLocked = FALSE;
  return reply.ok ? S_OK : E_FAIL;
}

HRESULT CQRMHALScannerBase::SessionStateChanged(DWORD dwEventType) {
  if (m_bServiceScanner) {
    // The firmware-update and calibration hooks start nothing: neither is
    // ever due for this system's scanners.
    if (dwEventType == kDeviceArrivalEvent) StartButtonThread();
    if (dwEventType == kDeviceRemovalEvent || dwEventType == kServiceStopEvent) StopButtonThread();
    return S_OK;
  }
  if (!LibraryLoaded()) return S_OK;
  std::lock_guard lock(m_csScanner);
  if (!m_pvDevHandle) return S_OK;
  DWORD event = dwEventType;
  const LLDReply reply = CallLLD(m_pvDevHandle, kLLDSessionEvent, nullptr, nullptr, &event, sizeof(event));
  if (reply.ok) return S_OK;
  if (ErrorLogOn()) _LogFmtError(u"ccSessionStateChanged Failed: \"%s\"", ReplyText(reply.result.get()));
  return QRMHAL_LLD_FAILED;
}

HRESULT CQRMHALScannerBase::CreateInConsoleSession(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  // The runtime has no session monikers.
  if (ErrorLogOn()) _LogFmtError(u"CreateInConsoleSession is not available");
  return E_NOTIMPL;
}

bool CQRMHALScannerBase::OpenForPolling() {
  if (LibraryLoaded() && !m_bOpened && m_bSelfOpen) {
    platform::Bstr path(m_strSymbolicName);
    size_t size = sizeof(m_pvDevHandle);
    m_bOpened = CallLLD(nullptr, kLLDOpen, path.get(), nullptr, nullptr, 0, &m_pvDevHandle, &size).ok;
  }
  return m_bOpened != FALSE;
}

void CQRMHALScannerBase::CloseForPolling() {
  if (m_bOpened && m_bSelfOpen) {
    if (m_pvDevHandle) {
      DWORD event = kDeviceClosingEvent;
      CallLLD(m_pvDevHandle, kLLDSessionEvent, nullptr, nullptr, &event, sizeof(event));
    }
    CallLLD(m_pvDevHandle, kLLDClose);
  }
  m_bOpened = FALSE;
  m_pvDevHandle = nullptr;
}

namespace {

// A REG_DWORD under HKLM "Software\Halvorn\<model>[\<sub>]"; nullopt when
// the key or value is missing or has another type.
std::optional<DWORD> MachineDword(const std::u16string& model, std::string_view sub, std::string_view name) {
  std::string path = "Software\\Halvorn\\" + platform::to_utf8(model);
  if (!sub.empty()) path += "\\" + std::string(sub);
  platform::RegKey key;
  if (key.open(platform::RegRoot::local_machine, path, KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (key.query_value(name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS || type != REG_DWORD) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

DWORD CQRMHALScannerBase::GetDisableButtons(const std::u16string& model) {
  return MachineDword(model, {}, "DisableButtons").value_or(0);
}

bool CQRMHALScannerBase::GetExtendedSleepTime(const std::u16string& model, DWORD& extended, DWORD& maximum) {
  const auto time = MachineDword(model, "SleepTime", "ExtendedSleepTime");
  const auto max = MachineDword(model, "SleepTime", "Max");
  const auto min = MachineDword(model, "SleepTime", "Min");
  extended = 0;
  if (max) maximum = *max;
  if (time && max && min && *min == *max) extended = *time;
  return extended != 0;
}

CQRMHALScanner::CQRMHALScanner(IHALScannerParent* parent, std::u16string symbolic_name, std::u16string lld_name,
                               std::u16string firmware_updater, bool service_scanner)
    : CLogClientSet(kFeature),
      CQRMHALScannerBase(parent, std::move(symbolic_name), std::move(lld_name), std::move(firmware_updater),
                         service_scanner) {
  m_bSelfOpen = true;
}
