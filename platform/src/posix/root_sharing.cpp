#include "root_sharing.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "file_identity.h"
#include "object_store.h"
#include "platform/ini_file.h"
#include "platform/system_root.h"
#include "registry_store.h"
#include "stray_entries.h"
#include "unnamed_file.h"

namespace platform {
namespace fs = std::filesystem;
namespace detail {
namespace {

constexpr char kSection[] = "Sharing";
constexpr char kGroupKey[] = "Group";
constexpr mode_t kSharedFileMode = 0660;
// The members read the machine's registry and status files; only their
// owner writes them.
constexpr mode_t kRegistryFileMode = 0640;
// Members read the setting; only the owner changes it.
constexpr mode_t kConfigFileMode = 0640;
// Files their writer alone writes and the group reads: a protected object's,
// a status file, a log.
constexpr mode_t kGroupReadsMode = 0640;
// A program's lock and a local server's start lock: their owner's alone,
// so that no member holds them.
constexpr mode_t kOwnerAloneMode = 0600;
constexpr int kCreateAttempts = 16;
constexpr const char* kRegistrySuffixes[] = {"", "-wal", "-shm"};

// A group name, or a numeric id as it stands.
std::optional<gid_t> resolve_group(const std::string& text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    errno = 0;
    const unsigned long id = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || id >= static_cast<unsigned long>(static_cast<gid_t>(-1))) return std::nullopt;
    return static_cast<gid_t>(id);
  }
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  group entry{};
  group* found = nullptr;
  while (::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

// The administrator and the group's members may use a group.
bool may_use_group(gid_t gid) {
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Why a process that names `group` cannot share with it; empty when it can.
std::string group_problem(const std::string& group, std::optional<gid_t> gid) {
  if (!gid) return "there is no group " + group;
  if (!may_use_group(*gid))
    return "this user (uid " + std::to_string(::geteuid()) + ") is not a member of group " + group;
  return {};
}

RootSharing read_setting(const fs::path& config) {
  RootSharing sharing;
  const int fd = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return sharing;
    sharing.state = SharingState::kRefused;
    sharing.problem = "cannot read " + config.string() + ": " + std::strerror(errno);
    return sharing;
  }
  ::close(fd);
  const std::string group = IniFile(config).get_string(kSection, kGroupKey);
  if (group.empty()) return sharing;
  const std::optional<gid_t> gid = resolve_group(group);
  sharing.problem = group_problem(group, gid);
  sharing.state = sharing.problem.empty() ? SharingState::kShared : SharingState::kRefused;
  if (!sharing.problem.empty()) sharing.problem += ", the sharing group of " + config.string();
  sharing.group = gid.value_or(0);
  return sharing;
}

// Settings read, by configuration file; a forked child, which may have
// changed its user, reads them again. Never destroyed: an object's last
// holder may be a detached thread that ends while the process exits, after
// the static destructors have run, and its file's removal asks for them.
struct Setting {
  pid_t reader;
  std::shared_ptr<const RootSharing> sharing;
};
std::mutex g_settings_mutex;
std::map<fs::path, Setting>& g_settings = *new std::map<fs::path, Setting>;

fs::path config_path() { return SystemRoot::location() / "root.ini"; }

// Sets the group (when `gid` is given) and the mode of the open file or
// folder `fd`; 0 or errno.
int give_mode(int fd, mode_t mode, std::optional<gid_t> gid) {
  if (gid && ::fchown(fd, static_cast<uid_t>(-1), *gid) != 0) return errno;
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// The same for the file or socket at `path`, reached without following a
// link; `st` receives what was found there.
int give_mode_at(const fs::path& path, mode_t mode, gid_t gid, struct stat& st) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (rc == 0 && !S_ISREG(st.st_mode) && !S_ISSOCK(st.st_mode)) rc = EPERM;
  // An O_PATH descriptor takes a new owner itself; its mode goes through
  // its /proc name, which names this very file.
  if (rc == 0 && ::fchownat(fd, "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH) != 0) rc = errno;
  if (rc == 0 && ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) != 0) rc = errno;
  ::close(fd);
  return rc;
}

// Adds an entry of `tag` (for user `qualifier` when given) with read and
// write, or no access, to `acl`; false with errno.
bool add_acl_entry(acl_t& acl, acl_tag_t tag, const uid_t* qualifier, bool read_write) {
  acl_entry_t entry;
  acl_permset_t permissions;
  if (::acl_create_entry(&acl, &entry) != 0 || ::acl_set_tag_type(entry, tag) != 0) return false;
  if (qualifier && ::acl_set_qualifier(entry, qualifier) != 0) return false;
  if (::acl_get_permset(entry, &permissions) != 0 || ::acl_clear_perms(permissions) != 0) return false;
  if (read_write && (::acl_add_perm(permissions, ACL_READ) != 0 || ::acl_add_perm(permissions, ACL_WRITE) != 0)) {
    return false;
  }
  return ::acl_set_permset(entry, permissions) == 0;
}

// Gives the file `fd` to its owner and `partner` alone: owner and partner
// read and write, the group and others nothing. 0 or errno.
int give_to_owner_and(int fd, uid_t partner) {
  acl_t acl = ::acl_init(5);
  if (acl == nullptr) return errno;
  const bool made = add_acl_entry(acl, ACL_USER_OBJ, nullptr, true) && add_acl_entry(acl, ACL_USER, &partner, true) &&
                    add_acl_entry(acl, ACL_GROUP_OBJ, nullptr, false) && add_acl_entry(acl, ACL_MASK, nullptr, true) &&
                    add_acl_entry(acl, ACL_OTHER, nullptr, false);
  const int rc = made && ::acl_valid(acl) == 0 && ::acl_set_fd(fd, acl) == 0 ? 0 : (errno != 0 ? errno : EINVAL);
  ::acl_free(acl);
  return rc;
}

std::string failure(const fs::path& path, int err) { return path.string() + ": " + std::strerror(err); }

// The users the group database names as members of `gid`: its listed
// members and the users whose primary group it is.
std::set<uid_t> group_members(gid_t gid) {
  std::set<uid_t> members;
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  group entry{};
  group* found = nullptr;
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  std::vector<std::string> names;
  for (char** name = found ? found->gr_mem : nullptr; name && *name; ++name) names.emplace_back(*name);
  for (const std::string& name : names) {
    if (const passwd* user = ::getpwnam(name.c_str())) members.insert(user->pw_uid);
  }
  ::setpwent();
  while (const passwd* user = ::getpwent()) {
    if (user->pw_gid == gid) members.insert(user->pw_uid);
  }
  ::endpwent();
  return members;
}

std::string another_users(const fs::path& path, uid_t uid) {
  return path.string() + " belongs to another user (uid " + std::to_string(uid) + ")";
}

// Why the entry `st` at `dir` is not the folder of user `uid` that no one
// else may write; empty when it is.
std::string user_folder_problem(const fs::path& dir, const struct stat& st, uid_t uid) {
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  if (st.st_uid != uid) return another_users(dir, st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return dir.string() + " is writable by other users";
  return {};
}

// Why the entry at `path`, when there is one, is not a `folder` (else a
// plain file) of this process's user, whose mode a share may change.
std::string own_entry_problem(const fs::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : failure(path, errno);
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return path.string() + (folder ? " is not a folder" : " is not a plain file");
  }
  return st.st_uid == ::geteuid() ? std::string() : another_users(path, st.st_uid);
}

// Why this process cannot share the root with `gid`, as far as can be known
// before anything is written; empty when nothing known stops it. The root
// must be one this process may use, and its own (the administrator shares
// only a root of theirs); the folders, configuration and registry files
// that the share changes must be this user's; and the folders that the
// administrator gives the group's members must be free or theirs.
std::string share_refusal(gid_t gid) {
  std::string problem;
  if (!SystemRoot::check(problem)) return problem;
  const fs::path root = SystemRoot::location();
  if (struct stat st{}; ::lstat(root.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
    return another_users(root, st.st_uid) + ", who alone shares it";
  }
  for (const RootFolder& folder : root_folders()) {
    if (problem = own_entry_problem(folder.path, true); !problem.empty()) return problem;
  }
  // The root exists by now (or has nothing to refuse): naming its files
  // makes nothing.
  for (const char* suffix : kRegistrySuffixes) {
    if (problem = own_entry_problem(SystemRoot::registry_db().native() + suffix, false); !problem.empty()) {
      return problem;
    }
  }
  if (problem = own_entry_problem(SystemRoot::config_file(), false); !problem.empty()) return problem;
  if (::geteuid() != 0) return {};
  for (const uid_t member : group_members(gid)) {
    const fs::path dir = user_folder_path(member);
    struct stat st {};
    if (member == ::geteuid() || ::lstat(dir.c_str(), &st) != 0) continue;
    if (problem = user_folder_problem(dir, st, member); !problem.empty()) return problem;
  }
  return {};
}

// What a share has changed so far, which a failure part-way says.
class ShareChanges {
 public:
  void add(const fs::path& path) { changed_.push_back(path.string()); }
  // `problem`, followed by what was changed before it.
  std::string after(std::string problem) const {
    if (changed_.empty()) return problem + " (nothing was changed before)";
    constexpr size_t kNamed = 8;
    problem += " (changed before: ";
    for (size_t i = 0; i < changed_.size() && i < kNamed; ++i) problem += (i == 0 ? "" : ", ") + changed_[i];
    if (changed_.size() > kNamed) problem += " and " + std::to_string(changed_.size() - kNamed) + " more";
    return problem + ")";
  }

 private:
  std::vector<std::string> changed_;
};

// The mode of an object's file in a shared root. One the group already
// reads or writes keeps its mode (a protected object's 0640, an ordinary
// one's 0660). One private to its user, as every file is in a private
// root, gets the mode its creator meant, which its header records: 0640
// for a protected object, 0660 for the others, and an exclusive object's
// stays as it is, its creator's and its partner's alone (nullopt).
std::optional<mode_t> shared_object_mode(const fs::path& file, const struct stat& st) {
  if ((st.st_mode & S_IRWXG) != 0) return st.st_mode & 07777;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat opened {};
  const bool same = ::fstat(fd, &opened) == 0 && same_file(opened, st);
  const ObjectSharing sharing = same ? object_file_sharing(fd) : ObjectSharing::kPartner;
  ::close(fd);
  switch (sharing) {
    case ObjectSharing::kProtected: return kGroupReadsMode;
    case ObjectSharing::kPartner: return std::nullopt;
    case ObjectSharing::kGroup: break;
  }
  return kSharedFileMode;
}

// The mode of a running program's file in a shared root, by what it is: a
// program's lock and a local server's start lock are their owner's alone;
// a status file, which its writer replaces whole (as FileReplacement shares
// it), and a log (and the log moved aside), which its program writes as it
// makes it, are the group's to read; sockets and the rest the group's.
mode_t shared_run_file_mode(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.ends_with(".lock") || name.ends_with(".start")) return kOwnerAloneMode;
  if (name.ends_with(".status") || name.ends_with(".log") || name.ends_with(".log.old")) return kGroupReadsMode;
  return kSharedFileMode;
}

// The mode a shared root gives the file `st` at `file` in `folder`, whose
// files the group shares; nullopt leaves it as it is. Only this user's
// files are given a mode: every other user's keeps the one its maker chose.
std::optional<mode_t> shared_file_mode(const fs::path& folder, const fs::path& file, const struct stat& st) {
  if (st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode))) return std::nullopt;
  if (S_ISSOCK(st.st_mode)) return kSharedFileMode;
  if (folder == SystemRoot::objects_dir()) return shared_object_mode(file, st);
  return shared_run_file_mode(file);
}

// Gives the file at `path` `mode` and the group `gid` unless it has them,
// and records the change. 0, ENOENT for a missing file, or errno.
int settle_file(const fs::path& path, mode_t mode, gid_t gid, ShareChanges& changes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if ((st.st_mode & 07777) == mode && st.st_gid == gid) return 0;
  if (int rc = give_mode_at(path, mode, gid, st)) return rc;
  changes.add(path);
  return 0;
}

}  // namespace

std::shared_ptr<const RootSharing> root_sharing() {
  const fs::path config = config_path();
  std::lock_guard lock(g_settings_mutex);
  Setting& setting = g_settings[config];
  if (!setting.sharing || setting.reader != ::getpid()) {
    setting = {::getpid(), std::make_shared<const RootSharing>(read_setting(config))};
  }
  return setting.sharing;
}

void forget_root_sharing() {
  const fs::path config = config_path();
  std::lock_guard lock(g_settings_mutex);
  g_settings.erase(config);
}

DWORD sharing_allowed() {
  if (DWORD refused = root_allowed()) return refused;
  const auto sharing = root_sharing();
  if (sharing->state != SharingState::kRefused) return ERROR_SUCCESS;
  static std::once_flag said;
  std::call_once(said, [&] {
    std::fprintf(stderr, "mk900: no shared objects in the system root %s: %s\n", SystemRoot::location().c_str(),
                 sharing->problem.c_str());
  });
  return ERROR_ACCESS_DENIED;
}

void give_folder_mode(const fs::path& dir) {
  const auto sharing = root_sharing();
  if (sharing->state != SharingState::kShared) return;
  for (const RootFolder& folder : root_folders()) {
    if (folder.path != dir) continue;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    give_mode(fd, folder.shared_mode, folder.grouped ? std::optional(sharing->group) : std::nullopt);
    ::close(fd);
    return;
  }
}

bool shares_files_in(const fs::path& folder) {
  if (root_sharing()->state == SharingState::kPrivate) return false;
  for (const RootFolder& shared : root_folders()) {
    if (shared.files_shared && shared.path == folder) return true;
  }
  return false;
}

DWORD share_new_file(int fd, mode_t mode) {
  if (DWORD error = sharing_allowed()) return error;
  const auto sharing = root_sharing();
  if (sharing->state != SharingState::kShared) return ERROR_SUCCESS;
  const int rc = give_mode(fd, mode, sharing->group);
  return rc == 0 ? ERROR_SUCCESS : win32_error_from_errno(rc);
}

DWORD share_new_file(int fd) { return share_new_file(fd, kSharedFileMode); }

int open_or_create(const fs::path& path, bool shared) { return open_or_create(path, shared, kSharedFileMode); }

int open_or_create(const fs::path& path, bool shared, mode_t shared_mode) {
  // Never waits for a FIFO's other end: the caller judges what opened.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (!shared) return ::open(path.c_str(), kFlags | O_CREAT, 0600);
  if (sharing_allowed() != ERROR_SUCCESS) {
    errno = EACCES;
    return -1;
  }
  // A new file is made unnamed, given its group and mode, and only then
  // named, so that no member ever finds it closed to them.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const bool unnamed = (fd = ::open(path.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) >= 0;
    if (!unnamed) {
      if (!no_unnamed_files(errno)) return -1;
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return -1;
    }
    if (DWORD error = share_new_file(fd, shared_mode)) {
      if (!unnamed) ::unlink(path.c_str());
      ::close(fd);
      errno = error == ERROR_ACCESS_DENIED ? EACCES : EIO;
      return -1;
    }
    if (!unnamed || link_unnamed(fd, path)) return fd;
    const int err = errno;
    ::close(fd);
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int create_private_file(const fs::path& path, uint32_t partner) {
  if (sharing_allowed() != ERROR_SUCCESS) {
    errno = EACCES;
    return -1;
  }
  // Private from the start: the access list only lets the partner in.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  // The mode is the process's choice, never the umask's.
  int rc = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (rc == 0 && partner != ::geteuid() && partner != 0) rc = give_to_owner_and(fd, partner);
  if (rc == 0) return fd;
  ::unlink(path.c_str());
  ::close(fd);
  errno = rc;
  return -1;
}

int open_root_object_file(const fs::path& path) {
  const bool shared = shares_files_in(path.parent_path());
  const bool owner = SystemRoot::trusted_user(::geteuid());
  return open_past_strays(path, [&] {
    if (!shared) return open_or_create(path, false);
    const int fd =
        owner ? open_or_create(path, true) : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Another user's file is a stray: the owner takes it away, a member
    // uses none.
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !SystemRoot::trusted_user(st.st_uid)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  });
}

int open_or_create_private(const fs::path& path, int flags) {
  // O_NONBLOCK: a FIFO's open never waits for its other end. A read (or
  // read-write) open of a FIFO opens it, one for writing alone fails with
  // ENXIO while no one reads it; either way the caller meets a stray there.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600);
    // The mode is the process's choice, never the umask's.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
      const int err = errno;
      ::unlink(path.c_str());
      ::close(fd);
      errno = err;
      return -1;
    }
    return fd;
  }
  // A file's descriptor blocks as any other file's.
  if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool uses_owner_files_in(const fs::path& folder) {
  return !shares_files_in(folder) || SystemRoot::trusted_user(::geteuid());
}

int open_owner_file(const fs::path& path) {
  if (!shares_files_in(path.parent_path())) return open_or_create(path, false);
  // The administrator uses no other user's root: a trusted process runs as
  // the root's owner.
  if (sharing_allowed() != ERROR_SUCCESS || !SystemRoot::trusted_user(::geteuid())) {
    errno = EACCES;
    return -1;
  }
  return open_past_strays(path, [&] {
    const int fd = open_or_create_private(path, O_RDWR);
    // Only a file of this process's user that no one else may open is the
    // owner's: any other (another user's, or one others may open) is
    // taken away, as the folder is sticky, and the owner's.
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  });
}

DWORD share_bound_socket(const fs::path& path) {
  if (!shares_files_in(path.parent_path())) return ERROR_SUCCESS;
  if (DWORD error = sharing_allowed()) return error;
  struct stat st {};
  const int rc = give_mode_at(path, kSharedFileMode, root_sharing()->group, st);
  // Only a socket of this process's own is given to the group.
  if (rc == 0 && !S_ISSOCK(st.st_mode)) return ERROR_ACCESS_DENIED;
  return rc == 0 ? ERROR_SUCCESS : win32_error_from_errno(rc);
}

DWORD prepare_shared_registry(const fs::path& db) {
  if (root_sharing()->state == SharingState::kPrivate) return ERROR_SUCCESS;
  if (DWORD error = sharing_allowed()) return error;
  // The members only read what the owner made.
  if (!SystemRoot::trusted_user(::geteuid())) return ERROR_SUCCESS;
  for (const char* suffix : kRegistrySuffixes) {
    const int fd = open_or_create(db.native() + suffix, true, kRegistryFileMode);
    if (fd < 0) return win32_error_from_errno(errno);
    // A file of an earlier share that the group could write is mended.
    struct stat st {};
    int rc = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (rc == 0 && (st.st_mode & 07777) != kRegistryFileMode)
      rc = give_mode(fd, kRegistryFileMode, root_sharing()->group);
    ::close(fd);
    if (rc != 0) return win32_error_from_errno(rc);
  }
  return ERROR_SUCCESS;
}

}  // namespace detail

bool SystemRoot::shared() { return detail::root_sharing()->state != detail::SharingState::kPrivate; }

bool SystemRoot::share_with_group(const std::string& group, std::string& problem) {
  const std::optional<gid_t> gid = detail::resolve_group(group);
  if (problem = detail::group_problem(group, gid); !problem.empty()) return false;
  // Whatever refuses the share refuses it before anything is written; a
  // failure met later says what was changed before it.
  if (problem = detail::share_refusal(*gid); !problem.empty()) return false;
  detail::ShareChanges changes;
  const auto fail = [&](const std::string& why) {
    problem = changes.after(why);
    return false;
  };
  const fs::path config = config_file();
  IniFile ini(config);
  // The setting is written only when it changes: the members read it while
  // it is replaced.
  if (ini.get_string(detail::kSection, detail::kGroupKey) != group) {
    if (!ini.write_string(detail::kSection, detail::kGroupKey, group)) {
      return fail(config.string() + ": cannot write (error " + std::to_string(last_error()) + ")");
    }
    changes.add(config);
  }
  detail::forget_root_sharing();
  if (int rc = detail::settle_file(config, detail::kConfigFileMode, *gid, changes)) {
    return fail(detail::failure(config, rc));
  }
  for (const detail::RootFolder& folder : detail::root_folders()) {
    if (::mkdir(folder.path.c_str(), 0700) == 0) {
      changes.add(folder.path);
    } else if (errno != EEXIST) {
      return fail(detail::failure(folder.path, errno));
    }
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat found {};
    int rc = fd < 0 || ::fstat(fd, &found) != 0 ? errno : 0;
    // A folder another user made is refused, never taken over.
    if (rc == 0 && found.st_uid != ::geteuid()) {
      ::close(fd);
      return fail(detail::another_users(folder.path, found.st_uid));
    }
    const gid_t folder_group = folder.grouped ? *gid : found.st_gid;
    if (rc == 0 && ((found.st_mode & 07777) != folder.shared_mode || found.st_gid != folder_group)) {
      rc = detail::give_mode(fd, folder.shared_mode, folder.grouped ? std::optional(*gid) : std::nullopt);
      if (rc == 0) changes.add(folder.path);
    }
    if (fd >= 0) ::close(fd);
    if (rc != 0) return fail(detail::failure(folder.path, rc));
    if (!folder.files_shared) continue;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.path, ec)) {
      struct stat seen {};
      if (::lstat(entry.path().c_str(), &seen) != 0) continue;
      const std::optional<mode_t> mode = detail::shared_file_mode(folder.path, entry.path(), seen);
      if (!mode) continue;
      if (int failed = detail::settle_file(entry.path(), *mode, *gid, changes); failed != 0 && failed != ENOENT) {
        return fail(detail::failure(entry.path(), failed));
      }
    }
  }
  for (const char* suffix : detail::kRegistrySuffixes) {
    const fs::path file = registry_db().native() + suffix;
    if (int rc = detail::settle_file(file, detail::kRegistryFileMode, *gid, changes); rc != 0 && rc != ENOENT) {
      return fail(detail::failure(file, rc));
    }
  }
  // The members open the registry read-only, so its tables are made now.
  std::shared_ptr<detail::RegistryStore> store;
  if (LONG error = detail::RegistryStore::current(store)) {
    return fail(registry_db().string() + ": cannot share (error " + std::to_string(error) + ")");
  }
  // The objects folder's gate and wake-up word, which members only use.
  for (const char* name : {".gate", ".hub"}) {
    const fs::path file = objects_dir() / name;
    struct stat before {};
    const bool missing = ::lstat(file.c_str(), &before) != 0;
    const int fd = detail::open_root_object_file(file);
    if (fd < 0) return fail(detail::failure(file, errno));
    ::close(fd);
    if (missing) changes.add(file);
  }
  // Only the administrator can give other users their folders.
  for (const uid_t member : detail::group_members(*gid)) {
    if ((::geteuid() == 0 || member == ::geteuid()) && !make_user_folder(member, problem)) return fail(problem);
  }
  return true;
}

bool SystemRoot::make_user_folder(uint32_t uid, std::string& problem) {
  const fs::path dir = users_dir() / std::to_string(uid);
  if (uid == ::geteuid()) return make_own_folder(dir, problem);
  if (::geteuid() != 0) {
    problem = dir.string() + ": only the administrator can make another user's folder";
    return false;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Nobody else can enter it before it is the user's.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int rc = fd < 0 ? errno : 0;
    if (rc == 0 && (::fchmod(fd, 0700) != 0 || ::fchown(fd, uid, static_cast<gid_t>(-1)) != 0)) rc = errno;
    if (fd >= 0) ::close(fd);
    if (rc != 0) {
      ::rmdir(dir.c_str());
      problem = detail::failure(dir, rc);
      return false;
    }
  } else if (errno != EEXIST) {
    problem = detail::failure(dir, errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    problem = detail::failure(dir, errno);
    return false;
  }
  std::string why = detail::user_folder_problem(dir, st, uid);
  if (why.empty()) return true;
  problem = std::move(why);
  return false;
}

}  // namespace platform
