// The configuration read of the engine family's device object and the power
// timers it keeps in range.
//
// The system's geographic location is the decimal text of the value "Nation"
// of HKLM "Control Panel\International\Geo" (the location id: 244 United
// States, 39 Canada, 166 Mexico); without it the location is unknown and
// counts as any other.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lld/corvex_oem_lld.h"
#include "lld/device_text.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_configuration.h"
#include "lld/xml_resources.h"
#include "mk900/device_ids.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace lld {
namespace {

constexpr DWORD kPowerOffRangeFound = 0x1;
constexpr DWORD kSleepRangeFound = 0x2;
constexpr DWORD kPowerOffTimerBits = 0xA00;

constexpr LONG kGeoUnknown = -1;
constexpr LONG kGeoUnitedStates = 244;
constexpr LONG kGeoCanada = 39;
constexpr LONG kGeoMexico = 166;

LONG SystemGeoId() {
  platform::RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, "Control Panel\\International\\Geo", KEY_READ) != ERROR_SUCCESS) return kGeoUnknown;
  std::string nation;
  if (key.get_string("Nation", nation) != ERROR_SUCCESS || nation.empty()) return kGeoUnknown;
  try {
    return std::stol(nation);
  } catch (const std::exception&) {
    return kGeoUnknown;
  }
}

// What the supported-settings resource says of the power timers: which
// ranges it has (kPowerOffRangeFound, kSleepRangeFound) and their values.
struct ResourceRanges {
  DWORD found = 0;
  WORD off_max = 0;
  WORD sleep_min = 0;
  WORD sleep_max = 0;
  WORD sleep_default = 0;
};

// The bytes of the supported-settings document among `resources`; empty
// when there is none.
std::span<const BYTE> SupportedSettingsBytes(XmlResourceTable resources) {
  for (const XmlResource& resource : resources) {
    if (resource.id == IDR_XML_SUPPORTED_SETTINGS) return resource.bytes;
  }
  return {};
}

// Parses the ranges out of the settings resources; none without the
// supported-settings document.
std::optional<ResourceRanges> ParseResourceRanges(XmlResourceTable resources) {
  platform::Bstr text;
  if (!GetXMLfromResources(resources, text.out(), IDR_XML_SUPPORTED_SETTINGS)) return std::nullopt;
  ResourceRanges ranges;
  MSXML6StoreSTL store;
  if (store.Initialize() && store.LoadFromString(text.get())) {
    if (store.Seek(u"//HardwareSettings/OffTimeout/Range/Value")) {
      ranges.off_max = static_cast<WORD>(store.GetAttributeInt(u"Maximum", 4320));
      ranges.found |= kPowerOffRangeFound;
    }
    if (store.Seek(u"//HardwareSettings/SleepTimeout/Range/Value")) {
      ranges.sleep_min = static_cast<WORD>(store.GetAttributeInt(u"Minimum", 0));
      ranges.sleep_max = static_cast<WORD>(store.GetAttributeInt(u"Maximum", 240));
      ranges.sleep_default = static_cast<WORD>(store.GetAttributeInt(u"Default", 15));
      ranges.found |= kSleepRangeFound;
    }
  }
  return ranges;
}

// Every open of a device reads the same document, so the ranges of each
// document are parsed once in the process (a 40 KB document, a fifth of
// what opening a device cost the service before). Keyed by the document's
// bytes: a table put in place by a test may reuse an earlier one's address.
std::optional<ResourceRanges> CachedResourceRanges() {
  static std::mutex mutex;
  static std::vector<std::pair<std::vector<BYTE>, std::optional<ResourceRanges>>> parsed;
  const XmlResourceTable resources = SettingsResources();
  const std::span<const BYTE> bytes = SupportedSettingsBytes(resources);
  std::lock_guard lock(mutex);
  for (const auto& [key, ranges] : parsed) {
    if (std::ranges::equal(key, bytes)) return ranges;
  }
  return parsed.emplace_back(std::vector<BYTE>(bytes.begin(), bytes.end()), ParseResourceRanges(resources)).second;
}

// A DWORD value of an open key; false when it cannot be read.
bool ReadDword(const platform::RegKey& key, const char* name, DWORD& value) {
  return key.get_dword(name, value) == ERROR_SUCCESS;
}

}  // namespace

bool CQRMCorvexOEMLLD::SupportsPowerOffTimer(const ScannerAbilityEx& inquiry) {
  return (inquiry.ScannerCapability3 & kPowerOffTimerBits) == kPowerOffTimerBits;
}

bool CQRMCorvexOEMLLD::ReadDisablePowerOff() {
  platform::RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, "software\\halvorn", KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS) return false;
  DWORD value = 0;
  return ReadDword(key, "DisablePowerOff", value) && value != 0;
}

DWORD CQRMCorvexOEMLLD::LoadPowerRanges() {
  const std::optional<ResourceRanges> resource = CachedResourceRanges();
  if (!resource) return 0;
  PowerRanges& ranges = SharedConfiguration().ranges;
  const DWORD found = resource->found;
  if (found & kPowerOffRangeFound) {
    const LONG geo = SystemGeoId();
    const bool north_america = geo == kGeoUnitedStates || geo == kGeoCanada || geo == kGeoMexico;
    ranges.off_min = north_america ? 0 : 30;
    ranges.off_default = north_america ? 0 : 240;
    ranges.off_max = resource->off_max;
  }
  if (found & kSleepRangeFound) {
    ranges.sleep_min = resource->sleep_min;
    ranges.sleep_max = resource->sleep_max;
    ranges.sleep_default = resource->sleep_default;
  }
  platform::RegKey key;
  const std::string path = "Software\\Halvorn\\" + platform::to_utf8(m_strModelKey) + "\\SleepTime\\";
  if (key.open(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE | KEY_WOW64_32KEY) == ERROR_SUCCESS) {
    DWORD maximum = 0;
    DWORD minimum = 0;
    ReadDword(key, "Max", maximum);
    if (ReadDword(key, "Min", minimum) && maximum >= minimum) {
      ranges.sleep_min = static_cast<WORD>(minimum);
      ranges.sleep_max = static_cast<WORD>(maximum);
    }
  }
  ranges.sleep_default =
      std::clamp(ranges.sleep_default, ranges.sleep_min, std::max(ranges.sleep_min, ranges.sleep_max));
  return found;
}

DWORD CQRMCorvexOEMLLD::GetScannerCfg(bool from_device) {
  ScannerConfiguration& cached = SharedConfiguration();
  NvmData nvm{};
  ScannerAbilityEx inquiry{};
  if (!from_device) {
    nvm = cached.nvm;
    inquiry = cached.inquiry;
  } else {
    if (!m_CorvexScanner.Inquiry(&inquiry)) {
      LogError(*this, u"GetScannerCfg failed because g_CorvexOEMScanner.Inquiry faild");
      return EngineFailure();
    }
    if (!m_CorvexScanner.ReadNVRAM(&nvm)) {
      if (!cached.held) {
        LogError(*this, u"GetScannerCfg failed because g_CorvexOEMScanner.ReadNVRAM faild");
        return EngineFailure();
      }
      nvm = cached.nvm;
    }
    const DWORD found = LoadPowerRanges();
    const PowerRanges& ranges = cached.ranges;
    if (found & kSleepRangeFound) {
      // A write the device refuses leaves the device's value.
      auto write_sleep = [&](WORD minutes) {
        if (m_CorvexScanner.SendPowerSavingTime(minutes)) nvm.PowerSavingTime = minutes;
      };
      if (nvm.PowerSavingTime > ranges.sleep_max) write_sleep(ranges.sleep_max);
      if (nvm.PowerSavingTime < ranges.sleep_min) write_sleep(ranges.sleep_min);
    }
    // The freshly read block tells whether the device has a power-off timer.
    if (SupportsPowerOffTimer(inquiry)) {
      const WORD off_time = NvmPowerOffTime(nvm);
      WORD target = off_time;
      if (ReadDisablePowerOff()) {
        target = 0;
      } else if (found & kPowerOffRangeFound) {
        target = std::clamp(off_time, ranges.off_min, std::max(ranges.off_min, ranges.off_max));
        // The device does not switch off before it sleeps.
        if (target != 0 && (found & kSleepRangeFound) && target < nvm.PowerSavingTime) target = nvm.PowerSavingTime;
      }
      if (target != off_time && m_CorvexScanner.SetPowerOffTimer(target)) SetNvmPowerOffTime(nvm, target);
    }
  }
  if (!m_Settings.Init(inquiry, nvm, m_strTwainVersion, m_strDriverVersion)) {
    LogError(*this, u"GetScannerCfg failed because m_Settings.Init() failed");
    return LLD_E_INTERNAL;
  }
  m_strSerialNumber = DeviceText(nvm.SN, sizeof(nvm.SN));
  if (m_dwProductId == mk900::kProductId) {
    std::transform(m_strSerialNumber.begin(), m_strSerialNumber.end(), m_strSerialNumber.begin(),
                   [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; });
  }
  m_strFirmwareVersion = DeviceText(inquiry.FirmwareVersion, sizeof(inquiry.FirmwareVersion));
  return 0;
}

}  // namespace lld
