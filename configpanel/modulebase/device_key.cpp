// The scanner's device-class key: finding it by the HAL class identifier,
// its values, the model folder, and the per-user "NotAsking" flag named
// after the scanner.
#include <charconv>
#include <cstdint>
#include <optional>

#include "common/log_lines.h"
#include "maker_folders.h"
#include "module_base.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/wide_string.h"
#include "registry_string.h"

namespace {

constexpr char kNotAskingKey[] = "Software\\Halvorn\\VIVozedaz\\";
constexpr char kNotAsking[] = "NotAsking";
// The value that stops the question; anything else asks.
constexpr DWORD kNotAskingOff = 2;

// The scanner's name for the per-user flags: FriendlyName cut before a "#"
// that is not among its first two characters, with the character before it
// ("Name #2" gives "Name").
std::u16string DeviceName(std::u16string friendly) {
  const size_t hash = friendly.find(u'#');
  if (hash != std::u16string::npos && hash > 1) friendly.resize(hash - 1);
  return friendly;
}

// The user's key of the scanner's per-user flags.
std::string NotAskingKeyPath(const std::u16string& friendly) {
  return kNotAskingKey + platform::to_utf8(DeviceName(friendly));
}

// The flag's value: a REG_DWORD, or a string holding a decimal number;
// anything else counts as absent.
std::optional<uint64_t> ReadNotAsking(const platform::RegKey& key) {
  DWORD number = 0;
  if (key.get_dword(kNotAsking, number) == ERROR_SUCCESS) return number;
  std::string text;
  uint64_t value = 0;
  if (key.get_string(kNotAsking, text) != ERROR_SUCCESS) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void CZQScannerQTModuleBase::setGuid(QString& guid) {
  m_strHalClsid = guid.toStdU16String();
  m_strDeviceKeyPath = FindDeviceKeyPath();
  m_strFriendlyName = ReadDeviceKeyString(u"FriendlyName");
  m_strHalModel = ReadDeviceKeyString(u"HAL_MODEL");
  // HAL_MODEL names a folder below the maker's: only a plain name does.
  if (!IsPlainFolderName(m_strHalModel)) {
    m_strModelFolder.clear();
  } else {
    GetMakerProgramFolderX86(m_strHalModel, m_strModelFolder);
  }
}

std::u16string CZQScannerQTModuleBase::FindDeviceKeyPath() {
  platform::RegKey classes;
  if (classes.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey, KEY_READ) != ERROR_SUCCESS) return {};
  std::string name;
  for (DWORD index = 0; classes.enum_key(index, name) == ERROR_SUCCESS; ++index) {
    platform::RegKey instance;
    // A subkey that cannot be opened ends the search.
    if (instance.open(classes, name, KEY_READ) != ERROR_SUCCESS) break;
    if (ReadRegistryString(instance, "HAL_CLSID", kDeviceStringBytes) == m_strHalClsid) {
      return platform::to_utf16(std::string(platform::kStillImageClassKey) + "\\" + name);
    }
  }
  return {};
}

namespace {

// Opens the device key for `access`; false without a key path.
bool OpenDeviceKey(const std::u16string& path, REGSAM access, platform::RegKey& key) {
  return !path.empty() && key.open(HKEY_LOCAL_MACHINE, platform::to_utf8(path), access) == ERROR_SUCCESS;
}

}  // namespace

std::u16string CZQScannerQTModuleBase::ReadDeviceKeyString(std::u16string name) {
  return ReadDeviceKeyString(std::move(name), kDeviceStringBytes);
}

std::u16string CZQScannerQTModuleBase::ReadDeviceKeyString(std::u16string name, DWORD bytes) {
  platform::RegKey key;
  if (!OpenDeviceKey(m_strDeviceKeyPath, KEY_READ, key)) return {};
  return ReadRegistryString(key, platform::to_utf8(name), bytes).value_or(u"");
}

bool CZQScannerQTModuleBase::WriteDeviceKeyString(std::u16string name, std::u16string text) {
  platform::RegKey key;
  if (!OpenDeviceKey(m_strDeviceKeyPath, KEY_WRITE, key)) return false;
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  return key.set_value(platform::to_utf8(name), REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) ==
         ERROR_SUCCESS;
}

bool CZQScannerQTModuleBase::ReadDeviceKeyDWORD(std::u16string name, DWORD* value) {
  platform::RegKey key;
  if (!value || !OpenDeviceKey(m_strDeviceKeyPath, KEY_READ, key)) return false;
  DWORD data = 0;
  DWORD size = sizeof(data);
  DWORD type = 0;
  if (key.query_value(platform::to_utf8(name), &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(DWORD)) {
    return false;
  }
  *value = data;
  return true;
}

bool CZQScannerQTModuleBase::WriteDeviceKeyDWORD(std::u16string name, DWORD value) {
  platform::RegKey key;
  return OpenDeviceKey(m_strDeviceKeyPath, KEY_WRITE, key) &&
         key.set_dword(platform::to_utf8(name), value) == ERROR_SUCCESS;
}

bool CZQScannerQTModuleBase::getNotAsking() {
  platform::RegKey key;
  if (key.open(HKEY_CURRENT_USER, NotAskingKeyPath(ReadDeviceKeyString(u"FriendlyName")), KEY_READ) != ERROR_SUCCESS) {
    return true;
  }
  return ReadNotAsking(key) != kNotAskingOff;
}

void CZQScannerQTModuleBase::setNotAsking(int value) {
  CFuncTraceHolder trace;
  if (common::StartTrace(trace, *this, u"qrmvivozedaz::setNotAsking")) trace->LogMessage(u"Value: %d", value);
  platform::RegKey key;
  if (key.create(HKEY_CURRENT_USER, NotAskingKeyPath(ReadDeviceKeyString(u"FriendlyName")), KEY_WRITE) ==
      ERROR_SUCCESS) {
    key.set_dword(kNotAsking, static_cast<DWORD>(value));
  }
}
