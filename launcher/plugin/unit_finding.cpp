// The adapter's units: finding the chosen unit among the still-image
// devices, listing and numbering the units, and their profiles.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/device/still_image.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "ql4qrmhal.h"

namespace {

// Attempts at the unit's values, and reads of a name while listing units.
constexpr int kValueAttempts = 6;
constexpr int kListNameReads = 7;

// The key of a driver, "{class}\NNNN", lives below this key of HKLM.
constexpr std::string_view kClassKeyRoot = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

// A string value as a unit's key must hold it: REG_SZ or REG_EXPAND_SZ,
// terminated within a buffer of 260 characters. Sets `value` only when
// read.
bool ReadKeyString(const platform::RegKey& key, std::string_view name, std::u16string& value) {
  char16_t buffer[260];
  DWORD type = 0;
  DWORD size = sizeof buffer;
  if (key.query_value(name, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(char16_t) || size % sizeof(char16_t) != 0) {
    return false;
  }
  if (buffer[size / sizeof(char16_t) - 1] != u'\0') return false;
  value.assign(buffer);
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

template <class Attempt>
bool CQL4QRMHAL::Retry(Attempt attempt) {
  for (int attempts = 0; attempts < kValueAttempts; ++attempts) {
    if (attempt()) return true;
    m_pause(kRetryPauseMs);
  }
  return false;
}

bool CQL4QRMHAL::ReadClassKeyValues(const std::string& key_path, ClassKeyMode mode, std::u16string* name) {
  platform::RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, key_path, KEY_READ) != ERROR_SUCCESS) return false;
  if (mode == ClassKeyMode::friendly_name) return ReadKeyString(key, "FriendlyName", *name);
  bool all = true;
  for (auto [value, field] : {std::pair{"TWAIN_DS_PATH", &m_strTwainDsPath},
                              std::pair{"INPROC_CLSID", &m_strInprocClsid}, std::pair{"HAL_CLSID", &m_strHalClsid}}) {
    all = ReadKeyString(key, value, *field) && all;
  }
  return all;
}

bool CQL4QRMHAL::IsModel(const std::vector<std::string>& hardware_ids) const {
  return !hardware_ids.empty() &&
         LowerCase(hardware_ids.front()).find(LowerCase(platform::to_utf8(m_strHardwareId))) != std::string::npos;
}

HRESULT CQL4QRMHAL::IsInstalled(LONG* status) {
  if (status) *status = 0;
  m_strTwainDsPath.clear();
  m_strInprocClsid.clear();
  m_strHalClsid.clear();
  const bool by_name = (m_Defaults.SupportedDataTypes & QLSCANMODE_SUPPORT_MULTISCANNER) != 0;
  for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
    // A device without a driver has no key to read.
    if (device.driver_key.empty()) continue;
    const std::string key_path = std::string(kClassKeyRoot) + device.driver_key;
    std::u16string name;
    Retry([&] { return ReadClassKeyValues(key_path, ClassKeyMode::friendly_name, &name); });
    if (by_name && (name.empty() || !platform::equal_ignore_case_ascii(name, m_bstrFriendlyName.view()))) continue;
    if (!IsModel(device.hardware_ids) || !device.started) continue;
    if (status) *status = 1;
    Retry([&] { return ReadClassKeyValues(key_path, ClassKeyMode::values, nullptr); });
    break;
  }
  return S_OK;
}

void CQL4QRMHAL::PutListInFriendlyName() {
  m_bstrFriendlyName = platform::Bstr();
  std::u16string list;
  for (const platform::StillImageInterface& device : platform::enumerate_still_image_interfaces()) {
    if (device.driver_key.empty() || !IsModel(device.hardware_ids)) continue;
    const std::string key_path = std::string(kClassKeyRoot) + device.driver_key;
    platform::RegKey key;
    std::u16string name;
    bool read = false;
    for (int reads = 0; reads < kListNameReads && !read; ++reads) {
      if (reads > 0) {
        key.close();
        m_pause(kRetryPauseMs);
      }
      if (key.open(HKEY_LOCAL_MACHINE, key_path, KEY_READ) != ERROR_SUCCESS) break;
      read = ReadKeyString(key, "FriendlyName", name);
    }
    if (!read) continue;
    // A numbered unit: the base name, " #" and its number.
    if (name.find(u'#') != std::u16string::npos) CopyProfile(key, name);
    if (!list.empty()) list += u':';
    list += name;
  }
  if (!list.empty()) m_bstrFriendlyName = platform::Bstr(std::u16string_view(list));
}

void CQL4QRMHAL::CopyProfile(const platform::RegKey& unit_key, const std::u16string& name) const {
  // The name becomes a file name: one with a path separator would put the
  // profile outside the profiles folder.
  if (name.find_first_of(u"/\\") != std::u16string::npos) return;
  const std::optional<std::string> unit = platform::try_to_utf8(name);
  const std::optional<std::string> base = platform::try_to_utf8(m_strFriendlyBase);
  if (!unit || !base) return;
  const std::filesystem::path folder =
      platform::SystemRoot::program_files_dir() / "Halvorn" / "Quicklane 4.0" / "Profiles";
  const std::filesystem::path profile = folder / (*unit + ".ql");
  std::error_code error;
  if (std::filesystem::exists(profile, error)) return;
  DWORD uninstalled = 0;
  if (unit_key.get_dword("Uninstalled", uninstalled) != ERROR_SUCCESS) uninstalled = 0;
  if (uninstalled != 0) return;
  // Without overwriting: the copy fails when the profile exists, also as
  // a link planted in its place. A failed copy is left at that.
  std::filesystem::copy_file(folder / (*base + ".ql"), profile, error);
}

void CQL4QRMHAL::SetFriendlyNumber(LONG number) {
  m_lFriendlyNumber = number;
  std::u16string name = m_strFriendlyBase;
  if (number != 0) name += u" #" + platform::to_utf16(std::to_string(number));
  m_bstrFriendlyName = platform::Bstr(std::u16string_view(name));
  IsInstalled(nullptr);
}
