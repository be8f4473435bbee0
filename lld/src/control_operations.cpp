// The information, counter, control, sensor and button codes of the engine
// family's device object.
#include <cstring>

#include "common/xml_store.h"
#include "lld/control_documents.h"
#include "lld/corvex_oem_lld.h"
#include "lld/function_trace.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_configuration.h"

namespace lld {
namespace {

// A temporary lock for the information read takes the scanner only when it
// is free at once.
constexpr DWORD kInfoLockWait = 0;
// Button codes are tens in the settings document's button ids.
constexpr DWORD kButtonIdFactor = 10;

// Copies the first four bytes, so pIn may be unaligned. Callers check that at least four bytes
// were sent.
DWORD FirstWord(const BYTE* bytes) {
  DWORD value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// The NVM fields of the usage counters, by their names in QRMScanner.
DWORD* CounterField(NvmData& nvm, const std::u16string& name) {
  // Only the four counters that can be addressed as DWORD fields are returned here. The rest are
  // written by offset in SetCounter, and any other name gives null.
  if (name == u"PadScanCount") return &nvm.PadScanCount;
  if (name == u"ADFSimplexCount") return &nvm.ADFSingleModeScanCount;
  if (name == u"ADFDuplexCount") return &nvm.ADFDuplexModeScanCount;
  if (name == u"FlatbedScanCount") return &nvm.FlatbedScanCount;
  return nullptr;
}

// The unaligned counters are set by copy.
bool SetCounter(NvmData& nvm, const std::u16string& name, DWORD value) {
  if (DWORD* field = CounterField(nvm, name)) {
    *field = value;
    return true;
  }
  // For "ADFJamCount" the value is copied to offsetof(NvmData, JamCount) in the NVM bytes. A name
  // outside both lists leaves nvm unchanged and fails.
  BYTE* bytes = reinterpret_cast<BYTE*>(&nvm);
  size_t offset = 0;
  if (name == u"RollerScanCount") {
    offset = offsetof(NvmData, RollerCount);
  } else if (name == u"ADFMultifeedCount") {
    offset = offsetof(NvmData, MultifeedCount);
  } else if (name == u"ADFJamCount") {
    offset = offsetof(NvmData, JamCount);
  } else {
    return false;
  }
  std::memcpy(bytes + offset, &value, sizeof(value));
  return true;
}

}  // namespace

// Reloads the engine binding with this device object's path, driver file, ids and binding options.
void CQRMCorvexOEMLLD::ReloadBinding() {
  m_CorvexScanner.ReloadLLD(m_strDevicePath, m_strDriverFile, m_dwVendorId, m_dwProductId, m_bBindingMode, m_bRearGamma,
                            m_bReloadOnDemand);
}

// Every refusal by state logs the current m_ulStatus and returns LLD_E_WRONG_SEQUENCE.
DWORD CQRMCorvexOEMLLD::RefusedInState(const char16_t* operation) {
  LogError(*this, u"%s failed because m_ulStatus is %d", operation, static_cast<int>(m_ulStatus));
  return LLD_E_WRONG_SEQUENCE;
}

DWORD CQRMCorvexOEMLLD::GetScannerInfoString(BSTR* pstrXMLOut) {
  return Traced(*this, u"GetScannerInfoString", [&]() -> DWORD {
    *pstrXMLOut = nullptr;
    if (m_ulStatus == kStateClosed) return RefusedInState(u"GetScannerInfoString");
    ScannerConfiguration& config = SharedConfiguration();
    bool temporary = false;
    // An open scanner is locked for the read only when the lock succeeds without waiting; the wait
    // of 0 goes in as the lock's four input bytes. When the scanner is busy, the NVM is not read
    // and the cached block is used.
    if (m_ulStatus == kStateOpen) {
      const DWORD wait = kInfoLockWait;
      temporary = LockScanner(reinterpret_cast<const BYTE*>(&wait), sizeof(wait)) == 0;
    }
    if (m_ulStatus == kStateLocked) {
      NvmData nvm{};
      if (m_CorvexScanner.ReadNVRAM(&nvm)) {
        config.nvm = nvm;
      } else {
        LogError(*this, u"GetScannerInfoString failed because g_CorvexOEMScanner.ReadNVRAM failed");
        // A failed read is fatal only while no configuration was ever held. After that, the last
        // NVM block read by the process is reported instead.
        if (!config.held) {
          if (temporary) UnlockScanner();
          return EngineFailure();
        }
      }
    }
    // The temporary lock is given up before the document is built, because the document needs only
    // the cached data.
    if (temporary) UnlockScanner();
    ScannerInfo info;
    info.product_name = m_Settings.ProductName();
    info.vendor_name = m_Settings.VendorName();
    info.model_name = m_Settings.ModelName();
    info.product_id = m_Settings.ProductId();
    info.vendor_id = m_Settings.VendorId();
    info.serial_number = m_strSerialNumber;
    info.firmware_version = m_strFirmwareVersion;
    info.driver_version = m_strDriverVersion;
    info.twain_version = m_strTwainVersion;
    // The power-off timeout element depends on the shared inquiry block, not on this device
    // object.
    info.has_power_off_timer = SupportsPowerOffTimer(config.inquiry);
    platform::Bstr document(ScannerInfoDocument(info, config.nvm));
    if (document.is_null()) throw std::bad_alloc();
    *pstrXMLOut = document.detach();
    return 0;
  });
}

DWORD CQRMCorvexOEMLLD::ResetScannerCounter(BSTR strXMLIn, const BYTE* pIn, size_t stSizeIn) {
  return Traced(*this, u"ResetScannerCounter", [&]() -> DWORD {
    if (m_ulStatus != kStateLocked) return RefusedInState(u"ResetScannerCounter");
    if (stSizeIn < sizeof(DWORD)) {
      LogError(*this, u"ResetScannerCounter failed because stSizeIn = %d", static_cast<int>(stSizeIn));
      return LLD_E_INVALID_PARAM;
    }
    // Counters can only be reset: any value other than 0 in the first word is refused.
    if (const DWORD value = FirstWord(pIn); value != 0) {
      LogError(*this, u"ResetScannerCounter failed because *pIn = %d", static_cast<int>(value));
      return LLD_E_INVALID_VALUE;
    }
    platform::Bstr info;
    // Reading the information document first refreshes the shared NVM block, since the scanner is
    // locked. It also gives the element names against which the caller's XPath is resolved.
    if (const DWORD error = GetScannerInfoString(info.out())) {
      LogError(*this, u"ResetScannerCounter failed because GetScannerInfoString failed");
      return error;
    }
    MSXML6StoreSTL store;
    if (!store.LoadFromString(info.get())) {
      LogError(*this, u"ResetScannerCounter failed because ParseXML failed");
      return LLD_E_INTERNAL;
    }
    const std::u16string path = platform::Bstr(strXMLIn).str();
    std::u16string name;
    // The path selects a counter by its element, so "/QRMScanner/ADFJamCount" gives the name
    // "ADFJamCount". A path onto PowerSaveTimeout reaches SetCounter and is refused as
    // unsupported.
    if (!store.Seek(path.c_str())) {
      LogError(*this, u"ResetScannerCounter failed because SetContext failed - %s", path.c_str());
      return LLD_E_INVALID_VALUE;
    }
    if (!store.GetName(name)) {
      LogError(*this, u"ResetScannerCounter failed because GetCurrentNodeName failed - %s", path.c_str());
      return LLD_E_INVALID_VALUE;
    }
    // The change is made on a copy, and the shared block takes it only after SendNVRAM succeeds. A
    // failed write therefore leaves the cached counters as they were.
    NvmData nvm = SharedConfiguration().nvm;
    if (!SetCounter(nvm, name, 0)) {
      LogError(*this, u"ResetScannerCounter failed because of unsupported counter - %s", path.c_str());
      return LLD_E_INVALID_VALUE;
    }
    if (!m_CorvexScanner.SendNVRAM(&nvm)) {
      LogError(*this, u"ResetScannerCounter failed because SendNVRAM failed");
      return EngineFailure();
    }
    SharedConfiguration().nvm = nvm;
    return 0;
  });
}

// Loads the full supported-settings document into store and moves to path. An unavailable or
// unparsable document gives LLD_E_INTERNAL, and a path that matches nothing gives
// LLD_E_INVALID_VALUE. On 0, the store's cursor is on the matched element.
DWORD CQRMCorvexOEMLLD::SeekSupported(MSXML6StoreSTL& store, const char16_t* operation, const std::u16string& path) {
  platform::Bstr supported;
  supported.attach(m_Settings.GetSupported());
  if (supported.is_null()) {
    LogError(*this, u"%s failed because GetSupported failed", operation);
    return LLD_E_INTERNAL;
  }
  if (!store.LoadFromString(supported.get())) {
    LogError(*this, u"%s failed because ParseXML failed", operation);
    return LLD_E_INTERNAL;
  }
  if (!store.Seek(path.c_str())) {
    LogError(*this, u"%s failed because SetContext failed - %s", operation, path.c_str());
    return LLD_E_INVALID_VALUE;
  }
  return 0;
}

DWORD CQRMCorvexOEMLLD::ExecControl(BSTR strXMLIn, const BYTE* pIn, size_t stSizeIn) {
  return Traced(*this, u"ExecControl", [&]() -> DWORD {
    if (m_ulStatus != kStateLocked) return RefusedInState(u"ExecControl");
    if (stSizeIn < sizeof(DWORD)) {
      LogError(*this, u"ExecControl failed because stSizeIn = %d", static_cast<int>(stSizeIn));
      return LLD_E_INVALID_PARAM;
    }
    MSXML6StoreSTL store;
    // The path must lead to an element with Name="Control" and a Type; only Lamp and Load are
    // carried out.
    if (const DWORD error = SeekSupported(store, u"ExecControl", platform::Bstr(strXMLIn).str())) return error;
    std::u16string name;
    if (!store.GetAttribute(u"Name", name)) {
      LogError(*this, u"ExecControl failed because GetAttribute Name");
      return LLD_E_INVALID_VALUE;
    }
    if (name != u"Control") {
      LogError(*this, u"ExecControl failed because of unsupported function - %s", name.c_str());
      return LLD_E_INVALID_VALUE;
    }
    std::u16string type;
    if (!store.GetAttribute(u"Type", type)) {
      LogError(*this, u"ExecControl failed because GetAttribute \"Type\" failed");
      return LLD_E_INVALID_VALUE;
    }
    if (type == u"Lamp") {
      // Any non-zero first word turns the lamp on, and 0 turns it off.
      if (!m_CorvexScanner.SetLamp(FirstWord(pIn) != 0)) {
        LogError(*this, u"ExecControl failed because LampControl() failed");
        return EngineFailure();
      }
      return 0;
    }
    if (type == u"Load") {
      // Load only checks that the feeder status can be read; the status byte itself is not used.
      BYTE status = 0;
      if (!m_CorvexScanner.ReadADFStatus(&status)) {
        const DWORD error = EngineFailure();
        LogError(*this, u"ExecControl failed because MediaCheck failed with %d", static_cast<int>(error));
        return error;
      }
      return 0;
    }
    LogError(*this, u"ExecControl failed because of unsupported control");
    return LLD_E_INVALID_VALUE;
  });
}

DWORD CQRMCorvexOEMLLD::PollSensor(BSTR strXMLIn, BYTE* pOut, size_t* pstOutBuffSize) {
  return Traced(*this, u"PollSensor", [&]() -> DWORD {
    // The capacity is read before the size is zeroed, so every failure reports an empty result.
    // The size check comes before the state check.
    const size_t capacity = *pstOutBuffSize;
    *pstOutBuffSize = 0;
    if (capacity < sizeof(DWORD)) return LLD_E_INVALID_PARAM;
    std::memset(pOut, 0, sizeof(DWORD));
    if (m_ulStatus < kStateLocked) return RefusedInState(u"PollSensor");
    MSXML6StoreSTL store;
    const std::u16string path = platform::Bstr(strXMLIn).str();
    std::u16string type;
    DWORD error = SeekSupported(store, u"PollSensor", path);
    if (error == LLD_E_INTERNAL) return error;
    // A path that matches nothing, or an element without Usage="Poll" or without a Type, leaves
    // type empty, so the Media check below ends with LLD_E_INVALID_VALUE. Only LLD_E_INTERNAL from
    // the load is returned as is.
    if (error == 0) {
      std::u16string usage;
      if (!store.GetAttribute(u"Usage", usage) || usage != u"Poll") {
        LogError(*this, u"PollSensor failed because GetAttribute \"Usage\" failed");
        error = LLD_E_INTERNAL;
      } else if (!store.GetAttribute(u"Type", type)) {
        LogError(*this, u"PollSensor failed because GetAttribute \"Type\" failed");
        error = LLD_E_INTERNAL;
      }
    }
    if (type != u"Media") {
      LogError(*this, u"PollSensor failed because of unrecognized sensor type or bad XPath");
      return LLD_E_INVALID_VALUE;
    }
    static const char16_t* const kParentFailures[] = {u"PollSensor failed because SeekParent_0 failed",
                                                      u"PollSensor failed because SeekParent_1 failed",
                                                      u"PollSensor failed because SeekParent_2 failed"};
    // Three steps up from the sensor element reach the element whose Type names the document
    // source. Only ADF and Feeder have a sensor here.
    for (const char16_t* failure : kParentFailures) {
      if (!store.SeekParent()) {
        LogError(*this, failure);
        return LLD_E_INVALID_VALUE;
      }
    }
    std::u16string source;
    if (!store.GetAttribute(u"Type", source) || (source != u"ADF" && source != u"Feeder")) {
      LogError(*this, u"PollSensor failed because of unsupported document source");
      return LLD_E_INVALID_VALUE;
    }
    // Only the second binding mode reloads the driver for a sensor poll.
    if (m_CorvexScanner.IsReloadPending() && m_bBindingMode) ReloadBinding();
    BYTE present = 0;
    // The first argument tells the engine whether the source is the Feeder rather than the ADF.
    // The result is 1 when paper is present, else 0.
    if (!m_CorvexScanner.GetPaperStatus(source == u"Feeder", &present)) {
      const DWORD failure = EngineFailure();
      LogError(*this, u"PollSensor failed because MediaCheck failed with %d", static_cast<int>(failure));
      return failure;
    }
    const DWORD state = present ? 1 : 0;
    std::memcpy(pOut, &state, sizeof(state));
    *pstOutBuffSize = sizeof(state);
    return 0;
  });
}

DWORD CQRMCorvexOEMLLD::PollButtons(BSTR* pstrXMLOut) {
  return Traced(*this, u"PollButtons", [&]() -> DWORD {
    *pstrXMLOut = nullptr;
    if (m_ulStatus == kStateClosed) return RefusedInState(u"PollButtons");
    // Unlike PollSensor, a pending reload is done here in either binding mode.
    if (m_CorvexScanner.IsReloadPending()) ReloadBinding();
    ButtonStatus status{};
    if (!m_CorvexScanner.PollButtons(&status)) {
      const DWORD error = EngineFailure();
      LogError(*this, u"PollButtons failed because g_CorvexOEMScanner.PollButtons failed with %d",
               static_cast<int>(error));
      return error;
    }
    ButtonRecord record{};
    std::memcpy(record.data(), status.Read.Event, record.size());
    // The device is told that the event has been read; a failure changes
    // nothing for the caller.
    if (ButtonEventPending(record)) m_CorvexScanner.ResetButtons();
    // With m_bButtonIdFlag set, the button ids are the codes times 10; otherwise they are the
    // codes themselves.
    platform::Bstr document(ButtonsDocument(record, m_bButtonIdFlag ? kButtonIdFactor : 1));
    if (document.is_null()) throw std::bad_alloc();
    *pstrXMLOut = document.detach();
    return 0;
  });
}

}  // namespace lld
