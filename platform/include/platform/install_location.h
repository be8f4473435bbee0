// Where code named in the registry may be loaded or started from: in-process
// servers, local servers and services, and the launcher's TWAIN data source.
#pragma once

#include <filesystem>

namespace platform {

// True for an absolute path without "." or ".." parts that lies below one of
// the root's install folders (the Windows folder with its system and TWAIN
// folders, Program Files). Only the root's owner can write there, while the
// registry may be writable by every user who shares the root.
bool in_install_folders(const std::filesystem::path& file);

}  // namespace platform
