/*
 * Lays out a Windows-style folder tree (Windows, System32, Program Files, ProgramData, Temp, run,
 * objects) under one root directory chosen from environment variables. Each accessor creates its
 * folder, and every parent first, on request, and remembers what it has created.
 */
#include "platform/system_root.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace platform {
namespace fs = std::filesystem;
namespace {

// Precedence: MK900_ROOT if set and non-empty, else $XDG_STATE_HOME/mk900, else
// $HOME/.local/state/mk900, with /tmp when HOME is unset or empty. The environment is read on
// every call, so a later change leads to a new root.
fs::path configured_root() {
  if (const char* env = std::getenv("MK900_ROOT"); env && *env) return fs::path(env);
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return fs::path(state) / "mk900";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "mk900";
}

// Creates `dir` (and its parents) once per process; private folders get 0700.
const fs::path& ensure(const fs::path& dir, bool private_dir) {
  static std::mutex mutex;
  static std::set<fs::path> created;
  std::lock_guard lock(mutex);
  // A path is recorded only when creation succeeds, so a failed directory is tried again on the
  // next call.
  if (created.count(dir) == 0) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (private_dir) ::chmod(dir.c_str(), 0700);
    if (!ec) created.insert(dir);
  }
  return dir;
}

fs::path under_root(const char* name, bool private_dir) {
  // Going through root() creates the root with mode 0700 before any child folder.
  fs::path root = SystemRoot::root();
  return ensure(root / name, private_dir);
}

}  // namespace

fs::path SystemRoot::root() { return ensure(configured_root(), true); }
fs::path SystemRoot::windows_dir() { return under_root("Windows", false); }
// Nested folders call their parent's accessor first, so each level is created in order.
fs::path SystemRoot::system_dir() { return ensure(windows_dir() / "System32", false); }
fs::path SystemRoot::program_files_dir() { return under_root("Program Files", false); }
fs::path SystemRoot::common_files_dir() { return ensure(program_files_dir() / "Common Files", false); }
fs::path SystemRoot::common_app_data_dir() { return under_root("ProgramData", true); }
fs::path SystemRoot::temp_dir() { return under_root("Temp", true); }
fs::path SystemRoot::run_dir() { return under_root("run", true); }
fs::path SystemRoot::objects_dir() { return under_root("objects", true); }
fs::path SystemRoot::registry_db() { return root() / "registry.sqlite3"; }

}  // namespace platform
