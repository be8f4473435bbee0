// The command driver's own debug log: numbered-level text lines appended to
// "DiViduRazDbg.txt" in the folder named by the debug settings, and binary
// dump files written into the same folder.
//
// Settings, read once when the object is made: DEBUGLEVEL (DWORD) and
// SAVEPATH (string) under HKEY_LOCAL_MACHINE "Software\VeltData\TWAIN", and
// ISISLevel of section "DEBUG" in the INI file beside the library. The level
// is the larger of the two; a line is written when its level is at or below
// it. Without SAVEPATH the log goes to the root's log folder, and there too
// when SAVEPATH names a folder where the process's user may not write its own
// files (platform::output_folder_allowed), with a line that says so. Files
// are opened as the user's own output (FileOptions::own_output): never
// through a link, never another user's file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/types.h"

namespace cmddriver {

// Path of the command driver library itself (the module that holds this code).
std::filesystem::path own_module_path();

// Where the debug settings live, under HKEY_LOCAL_MACHINE.
inline constexpr char kDebugSettingsKey[] = "Software\\VeltData\\TWAIN";

// One printf-formatted line of a debug dump, cut at 159 characters.
std::string dump_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A pointer as the log formats show it: its low 32 bits.
inline unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace cmddriver

class CDebugLog {
 public:
  static constexpr size_t kPathSize = 256;   // folder and file paths, terminator included
  static constexpr size_t kLineLimit = 512;  // longest line that reaches the file

  // `module_path` is the library's file: its INI file lies beside it and its
  // version is logged.
  explicit CDebugLog(std::filesystem::path module_path = cmddriver::own_module_path());
  CDebugLog(const CDebugLog&) = delete;
  CDebugLog& operator=(const CDebugLog&) = delete;

  void DebugPrint(DWORD level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void DebugPrintV(DWORD level, const char* format, va_list args);
  void DebugWriteLine(const char* format, DWORD process_id, DWORD thread_id, va_list args);
  void DebugCreateFile(DWORD level, const char* name);
  void DebugSaveFileBin(DWORD level, const char* name, const void* buffer, DWORD count);

  DWORD level() const { return level_; }
  const char* folder() const { return folder_; }
  const char* log_path() const { return log_path_; }
  int64_t last_counter() const { return last_counter_.load(std::memory_order_relaxed); }

 private:
  void DebugInitialize();
  // folder + name into `out`; false when it does not fit in kPathSize.
  bool ComposePath(const char* name, char (&out)[kPathSize]) const;

  std::filesystem::path module_path_;
  DWORD level_ = 0;
  char folder_[kPathSize] = {};
  char log_path_[kPathSize] = {};
  std::atomic<int64_t> last_counter_{0};
  int64_t frequency_ = 0;
};

// The process's debug log; null when it could not be made.
extern CDebugLog* g_pDebugLog;

// Creates the process's debug log when there is none.
void EnsureDebugLog();
// Deletes the process's debug log.
void DestroyDebugLog();

// Writes one line to the process's debug log; does nothing without one.
void DebugPrint(DWORD level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DebugCreateFile(DWORD level, const char* name);
void DebugSaveFileBin(DWORD level, const char* name, const void* buffer, DWORD count);
