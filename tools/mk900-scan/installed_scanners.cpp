/*
 * Reads the still-image class's instance keys from the registry into InstalledScanner records, and
 * matches a name the user gives against them.
 */
#include "installed_scanners.h"

#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace scantool {

std::vector<InstalledScanner> installed_scanners() {
  std::vector<InstalledScanner> scanners;
  platform::RegKey class_key;
  // If the class key cannot be opened, the list is empty.
  if (class_key.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey, KEY_READ) != ERROR_SUCCESS) return scanners;
  std::string name;
  // Enumeration stops at the first index that does not return success. A subkey that cannot be
  // opened is skipped.
  for (DWORD index = 0; class_key.enum_key(index, name) == ERROR_SUCCESS; ++index) {
    platform::RegKey key;
    if (key.open(class_key, name, KEY_READ) != ERROR_SUCCESS) continue;
    // Every field other than the key starts empty before its value is read.
    InstalledScanner scanner{name, {}, {}, {}, {}};
    key.get_string("FriendlyName", scanner.friendly_name);
    key.get_string("SymbolicName", scanner.path);
    key.get_string("HAL_CLSID", scanner.hal_class);
    key.get_string("INPROC_CLSID", scanner.inproc_class);
    scanners.push_back(std::move(scanner));
  }
  return scanners;
}

bool names_scanner(const InstalledScanner& scanner, const std::string& wanted) {
  // All three comparisons are exact and case-sensitive; the path is converted to UTF-8 before it
  // is compared.
  return scanner.key == wanted || scanner.friendly_name == wanted || platform::to_utf8(scanner.path) == wanted;
}

}  // namespace scantool
