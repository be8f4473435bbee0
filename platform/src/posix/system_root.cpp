#include "platform/system_root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace fs = std::filesystem;
namespace {

// The home folder the password database gives the user.
fs::path home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir != '/') return {};
  return found->pw_dir;
}

fs::path configured_root() {
  if (const char* env = std::getenv("MK900_ROOT"); env && *env) return fs::path(env);
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return fs::path(state) / "mk900";
  const char* home = std::getenv("HOME");
  const fs::path base = home && *home ? fs::path(home) : home_from_password_database();
  if (base.empty()) return {};
  return base / ".local" / "state" / "mk900";
}

// Why an existing folder is not the user's own; empty when it is.
std::string ownership_problem(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by other users";
  return {};
}

// Creates the missing folders of `dir`, each private to the user.
void create_private(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Creates `dir` once per process.
const fs::path& ensure(const fs::path& dir) {
  static std::mutex mutex;
  static std::set<fs::path> created;
  std::lock_guard lock(mutex);
  if (created.count(dir) == 0) {
    create_private(dir);
    if (fs::is_directory(dir)) created.insert(dir);
  }
  return dir;
}

fs::path under_root(const char* name) { return ensure(SystemRoot::root() / name); }

}  // namespace

bool make_own_folder(const fs::path& dir, std::string& problem) {
  create_private(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    problem = dir.string() + ": " + std::strerror(errno);
    return false;
  }
  if (std::string why = ownership_problem(st); !why.empty()) {
    problem = dir.string() + " " + why;
    return false;
  }
  return true;
}

fs::path SystemRoot::location() { return configured_root(); }

bool SystemRoot::check(std::string& problem) {
  if (location().empty()) {
    problem = "no system root: the user has no home folder; set MK900_ROOT";
    return false;
  }
  for (const fs::path& dir : {root(), windows_dir(), system_dir(), program_files_dir(), common_files_dir(),
                              common_app_data_dir(), temp_dir(), run_dir(), objects_dir()}) {
    if (!make_own_folder(dir, problem)) return false;
  }
  return true;
}

fs::path SystemRoot::root() { return ensure(configured_root()); }
fs::path SystemRoot::windows_dir() { return under_root("Windows"); }
fs::path SystemRoot::system_dir() { return ensure(windows_dir() / "System32"); }
fs::path SystemRoot::program_files_dir() { return under_root("Program Files"); }
fs::path SystemRoot::common_files_dir() { return ensure(program_files_dir() / "Common Files"); }
fs::path SystemRoot::common_app_data_dir() { return under_root("ProgramData"); }
fs::path SystemRoot::temp_dir() { return under_root("Temp"); }
fs::path SystemRoot::run_dir() { return under_root("run"); }
fs::path SystemRoot::objects_dir() { return under_root("objects"); }
fs::path SystemRoot::registry_db() { return root() / "registry.sqlite3"; }

}  // namespace platform
