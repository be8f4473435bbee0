// Where code named in the registry may be loaded or started from.
#pragma once

#include <filesystem>

namespace platform::detail {

// True for an absolute path without "." or ".." parts that lies below one of
// the root's install folders (the Windows folder, the system folder, Program
// Files). Only the root's owner can write there, while the registry may be
// writable by every user who shares the root.
bool in_install_folders(const std::filesystem::path& file);

}  // namespace platform::detail
