#include "platform/system_root.h"

#include <fcntl.h>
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

#include "root_sharing.h"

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

// The root's folders and their modes when the root is shared with a group;
// without sharing every folder is 0700. The install folders stay writable by
// the owner alone, so code loaded from them is the owner's choice.
enum FolderId {
  kRootFolder,
  kWindows,
  kSystem,
  kTwain,
  kProgramFiles,
  kCommonFiles,
  kProgramData,
  kTemp,
  kRun,
  kObjects,
  kCom,
  kServices
};
struct FolderRule {
  const char* relative;
  mode_t shared_mode;
  bool grouped;       // given the sharing group
  bool files_shared;  // files created in it are the group's too
};
constexpr FolderRule kFolders[] = {
    {"", 0750, true, false},
    {"Windows", 0755, false, false},
    {"Windows/System32", 0755, false, false},
    {"Windows/twain_64", 0755, false, false},
    {"Program Files", 0755, false, false},
    {"Program Files/Common Files", 0755, false, false},
    {"ProgramData", 02770, true, false},
    {"Temp", 03770, true, false},  // sticky: each user keeps their spool files
    {"run", 02770, true, true},
    {"objects", 02770, true, true},
    {"run/com", 02770, true, true},
    {"run/services", 02770, true, true},
};

fs::path folder_path(const fs::path& root, const FolderRule& rule) {
  return *rule.relative ? root / rule.relative : root;
}

// Whether the group may write the folder of `st`: one of a shared root's
// group folders, owned by that group.
bool group_may_write(const fs::path& dir, const struct stat& st) {
  const auto sharing = detail::root_sharing();
  if (sharing->state != detail::SharingState::kShared || st.st_gid != sharing->group) return false;
  for (const detail::RootFolder& folder : detail::root_folders()) {
    if (folder.path == dir) return folder.grouped && (folder.shared_mode & S_IWGRP) != 0;
  }
  return false;
}

// Why an existing folder is not the user's own; empty when it is.
std::string ownership_problem(const fs::path& dir, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_may_write(dir, st))) {
    return "is writable by other users";
  }
  return {};
}

// Creates the missing folders of `dir`, each private to the user, or with
// its mode in a shared root.
void create_private(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      detail::give_folder_mode(partial);
    } else if (errno != EEXIST) {
      return;
    }
  }
}

// Creates `dir` once per process.
const fs::path& ensure(const fs::path& dir) {
  static std::mutex mutex;
  static std::set<fs::path> created;
  std::lock_guard lock(mutex);
  if (created.count(dir) == 0) {
    create_private(dir);
    std::error_code unreachable;  // a root this user may not enter is refused later, not thrown
    if (fs::is_directory(dir, unreachable)) created.insert(dir);
  }
  return dir;
}

fs::path folder(FolderId id) { return ensure(folder_path(configured_root(), kFolders[id])); }

}  // namespace

namespace detail {

std::vector<RootFolder> root_folders() {
  const fs::path root = configured_root();
  std::vector<RootFolder> folders;
  for (const FolderRule& rule : kFolders) {
    folders.push_back({folder_path(root, rule), rule.shared_mode, rule.grouped, rule.files_shared});
  }
  return folders;
}

}  // namespace detail

bool make_own_folder(const fs::path& dir, std::string& problem) {
  create_private(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    problem = dir.string() + ": " + std::strerror(errno);
    return false;
  }
  if (std::string why = ownership_problem(dir, st); !why.empty()) {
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
  for (const fs::path& dir : {root(), windows_dir(), system_dir(), twain_dir(), program_files_dir(), common_files_dir(),
                              common_app_data_dir(), temp_dir(), run_dir(), objects_dir()}) {
    if (!make_own_folder(dir, problem)) return false;
  }
  return true;
}

fs::path SystemRoot::root() { return folder(kRootFolder); }
fs::path SystemRoot::windows_dir() { return folder(kWindows); }
fs::path SystemRoot::system_dir() { return folder(kSystem); }
fs::path SystemRoot::twain_dir() { return folder(kTwain); }
fs::path SystemRoot::program_files_dir() { return folder(kProgramFiles); }
fs::path SystemRoot::common_files_dir() { return folder(kCommonFiles); }
fs::path SystemRoot::common_app_data_dir() { return folder(kProgramData); }
fs::path SystemRoot::temp_dir() { return folder(kTemp); }
fs::path SystemRoot::run_dir() { return folder(kRun); }
fs::path SystemRoot::objects_dir() { return folder(kObjects); }
fs::path SystemRoot::com_dir() { return folder(kCom); }
fs::path SystemRoot::services_dir() { return folder(kServices); }
fs::path SystemRoot::registry_db() { return root() / "registry.sqlite3"; }
fs::path SystemRoot::config_file() { return root() / "root.ini"; }

}  // namespace platform
