// The one directory that stands in for the Windows machine. Every "where is
// X" question of the system is answered here and nowhere else.
//
// The root is $MK900_ROOT when set, else $XDG_STATE_HOME/mk900, else
// ~/.local/state/mk900. Folders are created on first use; the root and the
// folders that hold sockets, temp files, kernel objects or logs are private
// to the user (0700).
#pragma once

#include <filesystem>

namespace platform {

class SystemRoot {
 public:
  static std::filesystem::path root();
  // The Windows folder (INI files such as the Windows INI file).
  static std::filesystem::path windows_dir();
  // The system folder from which the LLD loads the command driver.
  static std::filesystem::path system_dir();
  static std::filesystem::path program_files_dir();
  static std::filesystem::path common_files_dir();
  // Common application data (diagnostics logs and data files).
  static std::filesystem::path common_app_data_dir();
  // Private temp folder (spool files, temp file names).
  static std::filesystem::path temp_dir();
  // Sockets and status files of running programs (emulators, servers).
  static std::filesystem::path run_dir();
  // State behind named kernel objects and file mappings.
  static std::filesystem::path objects_dir();
  // The registry database file.
  static std::filesystem::path registry_db();
};

}  // namespace platform
