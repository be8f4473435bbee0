/*
 * Decides by path arithmetic alone whether a file lies inside the root's Windows or Program Files
 * folder, so nothing on disk is consulted and links are not resolved.
 */
#include "platform/install_location.h"

#include <algorithm>

#include "platform/system_root.h"

namespace platform {
namespace {

bool below(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const std::filesystem::path relative = file.lexically_relative(folder);
  // For example <windows>/a.dll relative to <windows> is "a.dll", which is inside. A result of
  // ".", a leading "..", or an empty result means the file is outside.
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

bool in_install_folders(const std::filesystem::path& file) {
  if (!file.is_absolute() || !file.has_filename()) return false;
  // Any "." or ".." part is refused outright, so a path such as <windows>/../x cannot pass the
  // purely lexical test.
  const bool climbs =
      std::any_of(file.begin(), file.end(), [](const auto& part) { return part == "." || part == ".."; });
  if (climbs) return false;
  for (const auto& folder : {SystemRoot::windows_dir(), SystemRoot::program_files_dir()}) {
    if (below(file, folder)) return true;
  }
  return false;
}

}  // namespace platform
