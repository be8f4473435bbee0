/*
 * Picks the scanner to serve and turns each failure into a message for the user: a named scanner
 * that was not found, the chooser's own error when no name was given, or a scanner lacking either
 * class.
 */
#include "served_scanner.h"

#include "hal_client.h"

namespace panelhost {

std::optional<std::string> choose_served_scanner(const std::string& device, scantool::InstalledScanner& scanner) {
  std::string error;
  std::optional<scantool::InstalledScanner> chosen = scantool::choose_scanner(device, error);
  if (!chosen && !device.empty()) {
    return "no scanner named '" + device + "' (mk900-scan --list lists the installed ones)";
  }
  if (!chosen) return error;
  if (chosen->hal_class.empty() || chosen->inproc_class.empty()) {
    return "the scanner " + chosen->key + " has no scanner service (install it with mk900-install --service)";
  }
  scanner = std::move(*chosen);
  return std::nullopt;
}

}  // namespace panelhost
