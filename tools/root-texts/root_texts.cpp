/*
 * Builds the wording the tools use about the system root. root_text and in_root both take the
 * root's folder from platform::SystemRoot, and root_text also says whether MK900_ROOT chose it.
 * damaged_registry uses both in its advice when opening the registry's SYSTEM key reports a
 * damaged database.
 */
#include "root_texts.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/registry.h"
#include "platform/system_root.h"

namespace mk900tools {

std::string root_text() {
  const char* chosen = std::getenv("MK900_ROOT");
  return "the system root " + platform::SystemRoot::location().string() +
         (chosen && *chosen ? " (MK900_ROOT)" : " (the default; MK900_ROOT chooses another)");
}

std::string in_root() { return "MK900_ROOT=" + platform::SystemRoot::location().string() + " "; }

std::optional<std::string> damaged_registry() {
  const std::filesystem::path registry = platform::SystemRoot::registry_db();
  // An error while checking existence counts as a missing registry.
  std::error_code ec;
  // A missing registry is not made here.
  if (!std::filesystem::exists(registry, ec)) return std::nullopt;
  platform::RegKey key;
  // Success and every error other than ERROR_BADDB give no message.
  if (key.open(HKEY_LOCAL_MACHINE, "SYSTEM", KEY_READ) != ERROR_BADDB) return std::nullopt;
  return "the registry of " + root_text() + ", " + registry.string() +
         ", is damaged: the scanners installed there cannot be read. Move it aside and install the scanners "
         "again (" +
         in_root() + "mk900-install --serial <serial> --service)";
}

}  // namespace mk900tools
