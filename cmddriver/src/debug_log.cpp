// CDebugLog: the command driver's debug log and dump files.
#include "cmddriver/debug_log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_root.h"

// Created by EnsureDebugLog and freed by DestroyDebugLog; while it is null, the free logging
// functions below do nothing.
CDebugLog* g_pDebugLog = nullptr;

namespace {

constexpr char kLogFileName[] = "DiViduRazDbg.txt";
constexpr char kSeparator = '/';
// Indexed through wDayOfWeek % 7, so an out-of-range weekday cannot read past the table.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Copies `text` with its terminator into `out`; false (and `out` empty) when it does not fit.
bool copy_bounded(char (&out)[CDebugLog::kPathSize], std::string_view text) {
  // The text needs one byte more than its length for the terminator, so text of exactly kPathSize
  // bytes is refused.
  if (text.size() >= CDebugLog::kPathSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

}  // namespace

namespace cmddriver {

std::filesystem::path own_module_path() {
  // The address of a function in this module lets the platform find the file this code was loaded
  // from.
  return platform::module_path_of(reinterpret_cast<const void*>(&own_module_path));
}

std::string dump_line(const char* format, ...) {
  // Output longer than 159 characters is cut by vsnprintf, and the line stays terminated.
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return line;
}

}  // namespace cmddriver

CDebugLog::CDebugLog(std::filesystem::path module_path) : module_path_(std::move(module_path)) { DebugInitialize(); }

void CDebugLog::DebugInitialize() {
  // If the settings key cannot be opened, both levels stay 0 and no SAVEPATH is read.
  DWORD debug_level = 0;
  DWORD isis_level = 0;
  std::string save_path;
  platform::RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, cmddriver::kDebugSettingsKey, KEY_READ) == ERROR_SUCCESS) {
    if (key.get_dword("DEBUGLEVEL", debug_level) != ERROR_SUCCESS) debug_level = 0;
    std::filesystem::path ini = module_path_;
    // The ini file sits beside the module with its extension replaced, so /x/driver.so is read as
    // /x/driver.ini.
    ini.replace_extension("ini");
    isis_level = platform::IniFile(ini).get_int("DEBUG", "ISISLevel", 0);
    if (key.get_string("SAVEPATH", save_path) != ERROR_SUCCESS) save_path.clear();
    key.close();
  }
  // The larger of the two settings wins, so either source can turn on more detail.
  level_ = std::max(debug_level, isis_level);
  // A folder that leaves no room for the separator is beyond the log's
  // paths: nothing is written rather than a cut path.
  if (!save_path.empty() && save_path.back() != kSeparator) save_path += kSeparator;
  // The log and dumps go only where this user may write its own files: an
  // existing folder elsewhere is refused, and the refusal logged in the
  // root's log folder.
  std::string refusal;
  // A path of kPathSize bytes or more skips the checks and is kept, so copy_bounded fails below
  // and folder_ stays empty.
  if (!save_path.empty() && save_path.size() < kPathSize) {
    std::error_code ec;
    // With the trailing separator, parent_path is the folder itself, so only that last level is
    // created, and only when logging is on; failures land in ec.
    if (level_ != 0) std::filesystem::create_directory(std::filesystem::path(save_path).parent_path(), ec);
    // A folder that does not exist is kept; an existing one that is refused is dropped, so the
    // fallback below applies.
    if (std::filesystem::exists(save_path, ec) && !platform::output_folder_allowed(save_path, refusal)) {
      save_path.clear();
    }
  }
  if (save_path.empty()) {
    // The fallback is the system root's folder, with a separator ensured.
    save_path = platform::SystemRoot::windows_dir().string();
    if (save_path.empty() || save_path.back() != kSeparator) save_path += kSeparator;
  }
  copy_bounded(folder_, save_path);
  // log_path_ stays empty when folder_ does, and DebugWriteLine then writes nothing.
  if (folder_[0] != '\0') copy_bounded(log_path_, std::string(folder_) + kLogFileName);
  if (level_ != 0) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(folder_).parent_path();
    // Logging is switched off when the folder is missing or cannot be created; an existing folder
    // returns false without an error and keeps the level.
    if (dir.empty() || (!std::filesystem::create_directory(dir, ec) && ec)) level_ = 0;
  }

  const SYSTEMTIME now = platform::local_time();
  // These member calls already obey level_, set above, so the banner appears only at level 1 or
  // higher.
  DebugPrint(1, "%s", "\r\n");
  DebugPrint(1, "%s", std::string(73, '*').c_str());
  DebugPrint(1, "************  Start debug :   %d/%02d/%02d (%s) - %02d:%02d:%02d  **************", now.wYear,
             now.wMonth, now.wDay, kWeekdays[now.wDayOfWeek % 7], now.wHour, now.wMinute, now.wSecond);
  std::error_code ec;
  // On failure ec is set and the name is empty, rather than an exception.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  DebugPrint(1, "Application: %s (PID = %d, TID = %x)", program.c_str(), platform::current_process_id(),
             platform::current_thread_id());
  frequency_ = platform::performance_frequency();
  // A zero frequency leaves the counter unprimed, and every elapsed time is then reported as 0.
  if (frequency_ != 0) {
    DebugPrint(1, "Freq = %" PRId64, frequency_);
    last_counter_ = platform::performance_counter();
  }
  if (!refusal.empty()) DebugPrint(1, "SAVEPATH refused: %s", refusal.c_str());
  if (const auto version = platform::read_file_version(module_path_)) {
    DebugPrint(1, "Driver dll (%s) version = %d.%d.%d.%d", module_path_.c_str(), version->major, version->minor,
               version->build, version->revision);
  }
}

void CDebugLog::DebugPrint(DWORD level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugPrintV(level, format, args);
  va_end(args);
}

void CDebugLog::DebugPrintV(DWORD level, const char* format, va_list args) {
  // A message is written when its level is at most level_; with level_ 0, only level-0 messages
  // pass.
  if (level_ < level) return;
  DebugWriteLine(format, platform::current_process_id(), platform::current_thread_id(), args);
}

void CDebugLog::DebugWriteLine(const char* format, DWORD process_id, DWORD thread_id, va_list args) {
  const int64_t counter = platform::performance_counter();
  // Lines come from every thread of the driver: the time since the last line
  // is taken and the counter set in one step.
  const int64_t previous = last_counter_.exchange(counter, std::memory_order_relaxed);
  // The first line's elapsed time is measured from the counter primed in DebugInitialize.
  const double elapsed = frequency_ != 0 ? static_cast<double>(counter - previous) / frequency_ : 0.0;
  // The extra byte holds the terminator that snprintf always writes, even when used reaches
  // kLineLimit.
  char line[kLineLimit + 1];
  size_t used = 0;
  // snprintf returns the length it would have needed, so a cut piece shows up as overflowing, and
  // a negative return marks a formatting error.
  auto fits = [&](int written) {
    if (written < 0 || used + static_cast<size_t>(written) > kLineLimit) return false;
    used += static_cast<size_t>(written);
    return true;
  };
  // A line that would exceed the limit is dropped whole.
  if (!fits(std::snprintf(line, sizeof(line), "%" PRId64 " (%.04fs)\t%d.%x, \t", counter, elapsed, process_id,
                          thread_id)) ||
      !fits(std::vsnprintf(line + used, sizeof(line) - used, format, args)) ||
      !fits(std::snprintf(line + used, sizeof(line) - used, "\r\n"))) {
    return;
  }
  if (log_path_[0] == '\0') return;
  // The file is opened again for every line, created if missing, and appended to.
  platform::File file = platform::File::open(log_path_, platform::FileAccess::read_write,
                                             platform::FileCreation::open_always, {.append = true, .own_output = true});
  // A line whose file cannot be opened is lost without notice.
  if (file) file.append(line, used);
}

bool CDebugLog::ComposePath(const char* name, char (&out)[kPathSize]) const {
  // No folder means no dumps, and a name that makes the path too long is refused through
  // copy_bounded.
  if (folder_[0] == '\0') return false;
  return copy_bounded(out, std::string(folder_) + name);
}

void CDebugLog::DebugCreateFile(DWORD level, const char* name) {
  char path[kPathSize];
  if (level_ < level || !ComposePath(name, path)) return;
  // The returned file is discarded at once; only the create_always opening is wanted.
  platform::File::open(path, platform::FileAccess::read_write, platform::FileCreation::create_always,
                       {.own_output = true});
}

void CDebugLog::DebugSaveFileBin(DWORD level, const char* name, const void* buffer, DWORD count) {
  char path[kPathSize];
  if (level_ < level || !ComposePath(name, path)) return;
  // Dumps always grow at their 64-bit end, whatever their size.
  platform::File file = platform::File::open(path, platform::FileAccess::write, platform::FileCreation::open_always,
                                             {.append = true, .own_output = true});
  if (!file) return;
  if (!file.append(buffer, count))
    DebugPrint(8, "DebugSaveFileBin.WriteFile GetLastError = %d", platform::last_error());
}

void EnsureDebugLog() {
  // Calling it again reuses the existing log.
  if (g_pDebugLog != nullptr) return;
  try {
    g_pDebugLog = new CDebugLog();
  } catch (const std::exception&) {
    // A failed construction leaves logging off instead of letting the exception escape.
    g_pDebugLog = nullptr;
  }
}

void DestroyDebugLog() {
  delete g_pDebugLog;
  g_pDebugLog = nullptr;
}

void DebugPrint(DWORD level, const char* format, ...) {
  // Before EnsureDebugLog, or after DestroyDebugLog, messages are dropped.
  if (g_pDebugLog == nullptr) return;
  va_list args;
  va_start(args, format);
  g_pDebugLog->DebugPrintV(level, format, args);
  va_end(args);
}

void DebugCreateFile(DWORD level, const char* name) {
  if (g_pDebugLog != nullptr) g_pDebugLog->DebugCreateFile(level, name);
}

void DebugSaveFileBin(DWORD level, const char* name, const void* buffer, DWORD count) {
  if (g_pDebugLog != nullptr) g_pDebugLog->DebugSaveFileBin(level, name, buffer, count);
}
