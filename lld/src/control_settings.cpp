// The settings change of the engine family's device object: the model takes
// the new settings, and a changed sleep or power-off time is written to the
// device. When the device does not take a timer, the model and the process's
// NVM copy are put back as they were before the call.
#include "lld/corvex_oem_lld.h"
#include "lld/function_trace.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_configuration.h"

namespace lld {
namespace {

// The lock input of a temporary lock: {wait} without a configuration read.
constexpr DWORD kSettingsLockWait = 1500;

}  // namespace

DWORD CQRMCorvexOEMLLD::SetScannerCurrentString(BSTR strXMLIn) {
  return Traced(*this, u"SetScannerCurrentString", [&]() -> DWORD {
    if (m_ulStatus != kStateOpen && m_ulStatus != kStateLocked) {
      LogError(*this, u"SetScannerCurrentString failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
      return LLD_E_WRONG_SEQUENCE;
    }
    ScannerConfiguration& config = SharedConfiguration();
    const NvmData old_block = config.nvm;
    const std::u16string old_settings = m_Settings.GetCurrent().str();
    const DWORD result = m_Settings.SetCurrent(platform::Bstr(strXMLIn).str());
    if (result != 0) {
      LogError(*this, u"SetScannerCurrentString failed because m_Settings.SetCurrent failed with %d",
               static_cast<int>(result));
      // Adjusted settings are in force: their timers go to the device as well.
      if (result != LLD_E_VALUE_ADJUSTED) return result;
    }
    const NvmData new_block = config.nvm;
    const bool sleep_changed = new_block.PowerSavingTime != old_block.PowerSavingTime;
    const bool off_changed =
        SupportsPowerOffTimer(config.inquiry) && NvmPowerOffTime(new_block) != NvmPowerOffTime(old_block);
    if (!sleep_changed && !off_changed) return result;

    const bool temporary = m_ulStatus == kStateOpen;
    DWORD error = 0;
    if (temporary) {
      const DWORD wait = kSettingsLockWait;
      error = LockScanner(reinterpret_cast<const BYTE*>(&wait), sizeof(wait));
    }
    if (error == 0 && sleep_changed && !m_CorvexScanner.SendPowerSavingTime(new_block.PowerSavingTime)) {
      error = EngineFailure();
      LogError(*this, u"SetScannerCurrentString failed because m_CorvexScanner.SendPowerSavingTime failed with %d",
               static_cast<int>(error));
    }
    if (error == 0 && off_changed && !m_CorvexScanner.SetPowerOffTimer(NvmPowerOffTime(new_block))) {
      error = EngineFailure();
      LogError(*this, u"SetScannerCurrentString failed because m_CorvexScanner.SetPowerOffTimer failed with %d",
               static_cast<int>(error));
    }
    if (temporary && m_ulStatus == kStateLocked) UnlockScanner();
    if (error == 0) return result;
    // The device keeps its timers: so do the settings and the NVM copy.
    m_Settings.SetCurrent(old_settings);
    config.nvm = old_block;
    return error;
  });
}

}  // namespace lld
