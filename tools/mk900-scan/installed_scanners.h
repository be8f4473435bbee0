// The scanners installed in the still-image device class, as its instance
// keys tell them, and the choice of one by the name the user gives.
#pragma once

#include <string>
#include <vector>

namespace scantool {

struct InstalledScanner {
  std::string key;            // the instance key's name, "0000"
  std::string friendly_name;  // FriendlyName
  std::u16string path;        // SymbolicName, the interface path
  std::string hal_class;      // HAL_CLSID, the scanner service's class; empty when not registered
  std::string inproc_class;   // INPROC_CLSID, the in-process client's class; empty when not registered
};

// Every instance key of the class, in key order.
std::vector<InstalledScanner> installed_scanners();

// Whether `wanted` names `scanner` by its key, friendly name or path.
bool names_scanner(const InstalledScanner& scanner, const std::string& wanted);

}  // namespace scantool
