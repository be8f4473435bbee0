#include "platform/system_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
  kEventLog,
  kMakerData,
  kDiagnostics,
  kTemp,
  kRun,
  kObjects,
  kCom,
  kServices,
  kUsers
};
struct FolderRule {
  const char* relative;
  mode_t shared_mode;
  bool grouped;       // given the sharing group
  bool files_shared;  // files created in it are the group's too
  // Made only by the root's owner or the administrator (a member's process
  // leaves it missing), so that no member takes its name first.
  bool owners = false;
};
constexpr FolderRule kFolders[] = {
    {"", 0750, true, false},
    {"Windows", 0755, false, false},
    {"Windows/System32", 0755, false, false},
    {"Windows/twain_64", 0755, false, false},
    {"Program Files", 0755, false, false},
    {"Program Files/Common Files", 0755, false, false},
    // Sticky: a member renames or removes no other user's data, such as the
    // owner's logs and diagnostics settings below.
    {"ProgramData", 03770, true, false},
    // The owner's logs and diagnostics settings, which members read.
    {"ProgramData/EventLog", 0755, false, false, true},
    {"ProgramData/Halvorn", 0755, false, false, true},
    {"ProgramData/Halvorn/Diagnostics", 0755, false, false, true},
    {"Temp", 03770, true, false},  // sticky: each user keeps their spool files
    // Sticky: a member removes or replaces no other user's files there.
    {"run", 03770, true, true},
    {"objects", 03770, true, true},
    {"run/com", 03770, true, true},
    {"run/services", 03770, true, true},
    // Only the owner adds a user's folder (SystemRoot::make_user_folder), so
    // no member takes another user's name first.
    {"Users", 0750, true, false},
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

std::string another_user(uid_t uid) { return "belongs to another user (uid " + std::to_string(uid) + ")"; }

// Why an existing folder is not one whose contents this process may trust,
// given the users it trusts (`owner` and the administrator); empty when it is.
std::string folder_problem(const fs::path& dir, const struct stat& st, uid_t owner) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != owner && st.st_uid != 0) return another_user(st.st_uid);
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_may_write(dir, st))) {
    return "is writable by other users";
  }
  return {};
}

std::string ownership_problem(const fs::path& dir, const struct stat& st) {
  return folder_problem(dir, st, ::geteuid());
}

// Whether this process belongs to `gid` itself (the administrator's power to
// use any group does not count).
bool member_of(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
  const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the root `root`, owned by `owner`, is shared by its owner with a
// group this process belongs to: its members trust the owner's installed
// code as users of a machine trust its administrator. The administrator
// never trusts another user's root.
bool shared_with_this_user(const fs::path& root, uid_t owner) {
  if (::geteuid() == 0) return false;
  struct stat st {};
  const fs::path config = root / "root.ini";
  if (::lstat(config.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  const auto sharing = detail::root_sharing();
  return sharing->state == detail::SharingState::kShared && member_of(sharing->group);
}

// Why a folder above the root is not one only trusted users may change:
// owned by the administrator, this user or the root's owner, and writable by
// no one else unless sticky (as /tmp is). Links are judged by their owner.
std::string ancestor_problem(const fs::path& dir, uid_t owner) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (st.st_uid != 0 && st.st_uid != ::geteuid() && st.st_uid != owner) return another_user(st.st_uid);
  if (S_ISLNK(st.st_mode)) return {};
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return "is writable by other users";
  return {};
}

// The existing folders from / down to `path` (not `path` itself).
std::vector<fs::path> existing_ancestors(const fs::path& path) {
  std::vector<fs::path> found;
  fs::path partial;
  for (const fs::path& part : path.parent_path()) {
    partial /= part;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(partial, ec))) break;
    found.push_back(partial);
  }
  return found;
}

// Checks the root at `location` and what lies above it, creating nothing.
bool check_root(const fs::path& location, std::string& problem) {
  std::error_code ec;
  const fs::path given = fs::absolute(location, ec);
  const fs::path root = fs::weakly_canonical(given, ec);
  if (ec) {
    problem = location.string() + ": " + ec.message();
    return false;
  }
  uid_t owner = ::geteuid();
  struct stat st {};
  const bool exists = ::lstat(root.c_str(), &st) == 0;
  if (exists && st.st_uid != owner && st.st_uid != 0) {
    if (!shared_with_this_user(root, st.st_uid)) {
      problem = root.string() + " " + another_user(st.st_uid);
      return false;
    }
    owner = st.st_uid;
  }
  // The path as given (its links) and as it resolves.
  for (const fs::path& path : {given, root}) {
    for (const fs::path& dir : existing_ancestors(path)) {
      if (std::string why = ancestor_problem(dir, owner); !why.empty()) {
        problem = dir.string() + " " + why + ", above the root " + root.string();
        return false;
      }
    }
  }
  if (!exists) return true;
  for (const FolderRule& rule : kFolders) {
    const fs::path dir = folder_path(root, rule);
    if (::lstat(dir.c_str(), &st) != 0) continue;  // made when first used
    if (std::string why = folder_problem(folder_path(configured_root(), rule), st, owner); !why.empty()) {
      problem = dir.string() + " " + why;
      return false;
    }
  }
  return true;
}

// Whether this process may use the root it is configured for: checked once
// per process and root. The verdicts are never destroyed: an object's last
// holder may be a detached thread (a mutex's lock fetch) that ends while the
// process exits, after the static destructors have run, and the removal of
// the object's file asks for them.
bool root_trusted(std::string* problem) {
  static std::mutex& mutex = *new std::mutex;
  static auto& verdicts = *new std::map<fs::path, std::pair<pid_t, std::string>>;
  const fs::path location = configured_root();
  std::lock_guard lock(mutex);
  auto found = verdicts.find(location);
  if (found == verdicts.end() || found->second.first != ::getpid()) {
    std::string why;
    if (location.empty()) {
      why = "no system root: the user has no home folder; set MK900_ROOT";
    } else if (!check_root(location, why) && why.empty()) {
      why = "cannot be used";
    }
    found = verdicts.insert_or_assign(location, std::pair(::getpid(), why)).first;
  }
  if (problem) *problem = found->second.second;
  return found->second.second.empty();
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

// Creates `dir` once per process; a member of a shared root leaves the
// owner's folders (`owners`) to the owner. The folders made are never
// forgotten, as root_trusted()'s verdicts.
const fs::path& ensure(const fs::path& dir, bool owners) {
  static std::mutex& mutex = *new std::mutex;
  static auto& created = *new std::set<fs::path>;
  std::lock_guard lock(mutex);
  // Nothing is made in a root this process does not trust.
  if (created.count(dir) == 0 && root_trusted(nullptr)) {
    if (!owners || SystemRoot::trusted_user(::geteuid())) create_private(dir);
    std::error_code unreachable;  // a root this user may not enter is refused later, not thrown
    if (fs::is_directory(dir, unreachable)) created.insert(dir);
  }
  return dir;
}

fs::path folder(FolderId id) { return ensure(folder_path(configured_root(), kFolders[id]), kFolders[id].owners); }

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

fs::path user_folder_path(uint32_t uid) {
  return folder_path(configured_root(), kFolders[kUsers]) / std::to_string(uid);
}

DWORD root_allowed() {
  std::string problem;
  if (root_trusted(&problem)) return ERROR_SUCCESS;
  static std::once_flag said;
  std::call_once(said, [&] {
    std::fprintf(stderr, "mk900: refusing the system root %s: %s\n", configured_root().c_str(), problem.c_str());
  });
  return ERROR_ACCESS_DENIED;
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

bool SystemRoot::trusted_user(uint32_t uid, uint32_t* owner) {
  struct stat st {};
  const uint32_t root_owner = ::stat(location().c_str(), &st) == 0 ? st.st_uid : ::geteuid();
  if (owner) *owner = root_owner;
  return uid == 0 || uid == root_owner;
}

bool SystemRoot::check(std::string& problem) {
  if (location().empty()) {
    problem = "no system root: the user has no home folder; set MK900_ROOT";
    return false;
  }
  return check_root(location(), problem);
}

fs::path SystemRoot::root() { return folder(kRootFolder); }
fs::path SystemRoot::windows_dir() { return folder(kWindows); }
fs::path SystemRoot::system_dir() { return folder(kSystem); }
fs::path SystemRoot::twain_dir() { return folder(kTwain); }
fs::path SystemRoot::program_files_dir() { return folder(kProgramFiles); }
fs::path SystemRoot::common_files_dir() { return folder(kCommonFiles); }
fs::path SystemRoot::common_app_data_dir() { return folder(kProgramData); }
fs::path SystemRoot::event_log_dir() { return folder(kEventLog); }
fs::path SystemRoot::diagnostics_dir() { return folder(kDiagnostics); }
fs::path SystemRoot::temp_dir() { return folder(kTemp); }
fs::path SystemRoot::run_dir() { return folder(kRun); }
fs::path SystemRoot::objects_dir() { return folder(kObjects); }
fs::path SystemRoot::com_dir() { return folder(kCom); }
fs::path SystemRoot::services_dir() { return folder(kServices); }
fs::path SystemRoot::users_dir() { return folder(kUsers); }
fs::path SystemRoot::registry_db() { return root() / "registry.sqlite3"; }
fs::path SystemRoot::config_file() { return root() / "root.ini"; }

}  // namespace platform
