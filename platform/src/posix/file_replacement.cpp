#include "platform/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "errno_error.h"
#include "file_identity.h"
#include "root_sharing.h"
#include "unnamed_file.h"

namespace platform {
using detail::link_unnamed;
using detail::no_unnamed_files;
using detail::set_error_from_errno;
namespace {

using detail::same_file;

constexpr std::string_view kPartSuffix = ".part";
constexpr size_t kRandomChars = 6;
constexpr int kNameAttempts = 16;

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// ".<name>." — the start of every hidden name of the target `name`.
std::string hidden_prefix(const std::filesystem::path& name) { return "." + name.string() + "."; }

std::filesystem::path random_hidden_name(const std::filesystem::path& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string hidden = hidden_prefix(name);
  for (size_t i = 0; i < kRandomChars; ++i) hidden += kChars[random() % (sizeof(kChars) - 1)];
  return hidden + std::string(kPartSuffix);
}

// Whether `name` is a hidden name of the target whose names start with `prefix`.
bool is_hidden_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomChars + kPartSuffix.size() && name.starts_with(prefix) &&
         name.ends_with(kPartSuffix);
}

// Removes the hidden files of the target `name` in the folder `folder` that
// no living writer holds: each is locked by its writer for the writer's
// whole life, so a lock taken here means the writer died. Only the user's
// own regular files are touched.
void remove_abandoned(int folder, const std::filesystem::path& name) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = hidden_prefix(name);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_hidden_name(entry->d_name, prefix)) continue;
    const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named)) {
      ::unlinkat(folder, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// A new hidden file of the target `name` in `folder`, created exclusively
// and locked; the lock is taken before anyone else could mistake the file
// for abandoned (a file removed in between is made again).
int create_hidden(int folder, const std::filesystem::path& name, mode_t mode, std::filesystem::path& partial) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    partial = random_hidden_name(name);
    const int fd =
        ::openat(folder, partial.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat held {
    }, named{};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(folder, partial.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// "name (uid N)", or "uid N" for a user the system does not name.
std::string user_text(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (" + number + ")";
  }
  return number;
}

bool sticky(const struct stat& folder) { return (folder.st_mode & S_ISVTX) != 0; }

// Whether users other than the folder's owner may put names in it.
bool others_may_write(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Sticky and world-writable, as /tmp is.
bool open_to_all(const struct stat& folder) { return sticky(folder) && (folder.st_mode & S_IWOTH) != 0; }

// Whether the kernel keeps users from linking files they may not write
// (fs.protected_hardlinks); a setting that cannot be read counts as off.
bool hard_links_protected() {
  const UniqueFd setting(::open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
  char value = '0';
  return setting.valid() && ::read(setting.get(), &value, 1) == 1 && value != '0';
}

}  // namespace

bool link_may_be_followed(const std::filesystem::path& folder, const std::filesystem::path& link,
                          std::string& problem) {
  struct stat folder_status {
  }, link_status{};
  // What cannot be looked at fails the walk that follows.
  if (::stat(folder.c_str(), &folder_status) != 0 || ::lstat(link.c_str(), &link_status) != 0) return true;
  const uid_t caller = ::geteuid();
  const uid_t owner = link_status.st_uid;
  if (owner == caller) return true;
  const bool trusted_folder = folder_status.st_uid == caller || folder_status.st_uid == 0;
  // In a sticky folder no one but its owner moves the owner's names, so
  // the owner's link there is the one the owner put at that name.
  const bool owners_link_kept = sticky(folder_status) && owner == folder_status.st_uid;
  if (trusted_folder && (!others_may_write(folder_status) || owners_link_kept)) return true;
  if (!trusted_folder) {
    problem = "the link " + link.string() + " in " + folder.string() + ", a folder of " +
              user_text(folder_status.st_uid) + ", belongs to " + user_text(owner) + ", not to you; it is not followed";
  } else {
    problem = "the link " + link.string() + " in the shared folder " + folder.string() + " belongs to " +
              user_text(owner) + (sticky(folder_status) ? ", not to you or the folder's owner" : ", not to you") +
              "; it is not followed";
  }
  return false;
}

bool FileReplacement::replaces_linked_files_in(const Folder& folder) {
  struct stat status {};
  if (::fstat(folder.fd_.get(), &status) != 0) return true;
  if (open_to_all(status)) return true;
  const bool another_user_writes = others_may_write(status) || (status.st_uid != ::geteuid() && status.st_uid != 0);
  return another_user_writes && !hard_links_protected();
}

FileReplacement FileReplacement::start(const std::filesystem::path& path, const FileOptions& options) {
  if (!path.has_filename()) {
    set_last_error(ERROR_INVALID_NAME);
    return {};
  }
  const Folder folder = Folder::open(folder_of(path));
  if (!folder) return {};
  return start(folder, path.filename(), options);
}

FileReplacement FileReplacement::start(const Folder& folder, const std::filesystem::path& name,
                                       const FileOptions& options) {
  if (name.empty() || name.has_parent_path() || name == "." || name == "..") {
    set_last_error(ERROR_INVALID_NAME);
    return {};
  }
  FileReplacement replacement;
  replacement.folder_ = folder.duplicate();
  if (!replacement.folder_) return {};
  const int dir = replacement.folder_.fd_.get();
  remove_abandoned(dir, name);
  const auto mode = static_cast<mode_t>(options.permissions & 07777);
  int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_APPEND | O_CLOEXEC, mode);
  // The lock keeps the file from looking abandoned in the moment between
  // its link and its rename.
  if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    fd = -1;
  } else if (fd < 0 && no_unnamed_files(errno)) {
    fd = create_hidden(dir, name, mode, replacement.partial_);
  }
  if (fd < 0) {
    set_error_from_errno();
    replacement.partial_.clear();
    return {};
  }
  replacement.file_ = File(fd, true);
  replacement.name_ = name;
  // In a shared folder the group reads a replaced file; only its writer,
  // who replaces it whole, may change it.
  if (detail::shares_files_in(folder.path())) {
    if (DWORD error = detail::share_new_file(fd, 0640)) {
      replacement.discard();
      set_last_error(error);
      return {};
    }
  }
  set_last_error(ERROR_SUCCESS);
  return replacement;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      partial_(std::exchange(other.partial_, {})) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    partial_ = std::exchange(other.partial_, {});
  }
  return *this;
}

bool FileReplacement::keep_access() {
  struct stat replaced {
  }, content{};
  if (!file_.is_open()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  // Only the user's own file passes its access on: another user's (planted
  // in a folder both may write, say) gives the content nothing of its own.
  if (::fstatat(folder_.fd_.get(), name_.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(replaced.st_mode) ||
      replaced.st_uid != ::geteuid()) {
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  // Permission bits only: the content is no program to run as its owner.
  mode_t mode = replaced.st_mode & 0777;
  if (::fstat(file_.fd_, &content) != 0) {
    set_error_from_errno();
    return false;
  }
  if (content.st_gid != replaced.st_gid && ::fchown(file_.fd_, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    if (errno != EPERM) {
      set_error_from_errno();
      return false;
    }
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | ((mode & S_IRWXO) << 3);
  }
  return file_.set_permissions(mode);
}

bool FileReplacement::commit(Taken taken) {
  if (!file_.is_open()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!file_.flush()) return false;
  const int dir = folder_.fd_.get();
  if (taken == Taken::keep) {
    // A link is never made over a name that is taken; the hidden name, if
    // any, goes once the target has the content.
    const bool named = partial_.empty() ? link_unnamed(file_.fd_, dir, name_)
                                        : ::linkat(dir, partial_.c_str(), dir, name_.c_str(), 0) == 0;
    if (!named) {
      set_error_from_errno();
      return false;
    }
    discard();
    set_last_error(ERROR_SUCCESS);
    return true;
  }
  if (partial_.empty()) {
    for (int attempt = 0; attempt < kNameAttempts && partial_.empty(); ++attempt) {
      const std::filesystem::path name = random_hidden_name(name_);
      if (link_unnamed(file_.fd_, dir, name)) {
        partial_ = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (partial_.empty()) {
      set_error_from_errno();
      return false;
    }
  }
  if (::renameat(dir, partial_.c_str(), dir, name_.c_str()) != 0) {
    set_error_from_errno();
    return false;
  }
  partial_.clear();
  file_.close();
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool FileReplacement::retarget(const std::filesystem::path& name) {
  if (name.empty() || name.has_parent_path() || name == "." || name == "..") {
    set_last_error(ERROR_INVALID_NAME);
    return false;
  }
  name_ = name;
  return true;
}

void FileReplacement::discard() {
  if (!partial_.empty()) ::unlinkat(folder_.fd_.get(), partial_.c_str(), 0);
  partial_.clear();
  file_.close();
}

bool replace_file(const std::filesystem::path& path, std::span<const BYTE> data, unsigned permissions) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  FileReplacement replacement = FileReplacement::start(path, {.permissions = permissions});
  return replacement && replacement.file().append(data.data(), data.size()) && replacement.commit();
}

}  // namespace platform
