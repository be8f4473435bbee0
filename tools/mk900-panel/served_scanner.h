// The scanner whose pages mk900-panel shows: an installed scanner with its
// scanner service registered.
#pragma once

#include <optional>
#include <string>

#include "installed_scanners.h"

namespace panelhost {

// The installed scanner `device` names (the first one when it is empty);
// what is wrong otherwise, for the user.
std::optional<std::string> choose_served_scanner(const std::string& device, scantool::InstalledScanner& scanner);

}  // namespace panelhost
