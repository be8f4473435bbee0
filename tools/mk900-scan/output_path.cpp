#include "output_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>
#include <vector>

namespace scantool {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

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

bool shares_names(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Whether the link `link` (described by `link_status`) in `folder` may be
// followed: when it is the caller's; else in a folder of the caller's or the
// administrator's, unless that folder is sticky and world-writable and the
// link is not its owner's.
bool may_follow(const fs::path& folder, const fs::path& link, const struct stat& link_status, std::string& error) {
  struct stat folder_status {};
  if (::stat(folder.c_str(), &folder_status) != 0) return true;  // the walk itself fails then
  const uid_t caller = ::geteuid();
  const uid_t owner = link_status.st_uid;
  if (owner == caller) return true;
  const bool trusted_folder = folder_status.st_uid == caller || folder_status.st_uid == 0;
  if (trusted_folder && (!shares_names(folder_status) || owner == folder_status.st_uid)) return true;
  if (trusted_folder) {
    error = "the link " + link.string() + " in the shared folder " + folder.string() + " belongs to " +
            user_text(owner) + ", not to you or the folder's owner; it is not followed";
  } else {
    error = "the link " + link.string() + " in " + folder.string() + ", a folder of " +
            user_text(folder_status.st_uid) + ", belongs to " + user_text(owner) + ", not to you; it is not followed";
  }
  return false;
}

platform::FileIdentity identity_of(const struct stat& status) {
  return {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

}  // namespace

bool is_standard_output(const fs::path& path) {
  struct stat named {
  }, output{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 && named.st_dev == output.st_dev &&
         named.st_ino == output.st_ino;
}

bool is_shared_folder(const fs::path& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && shares_names(status);
}

std::optional<OutputTarget> follow_output_links(const fs::path& given, std::string& error) {
  std::deque<fs::path> rest(given.begin(), given.end());
  fs::path done;                                // the part walked so far: no links in it
  std::optional<platform::FileIdentity> found;  // the object `done` names
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.front();
    rest.pop_front();
    if (part.empty()) continue;  // after a trailing separator
    if (part == part.root_path()) {
      done = part;
      found.reset();
      continue;
    }
    fs::path next = done / part;
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) {
      // A name not yet taken (or out of reach): the rest stays as given.
      for (const fs::path& remaining : rest) next /= remaining;
      return OutputTarget{next, std::nullopt, false};
    }
    if (!S_ISLNK(status.st_mode)) {
      done = std::move(next);
      found = identity_of(status);
      continue;
    }
    if (++links > kMaxLinks) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
      return std::nullopt;
    }
    if (!may_follow(done.empty() ? fs::path(".") : done, next, status, error)) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) {
      error = ec.message();
      return std::nullopt;
    }
    // A link of the system's to an open pipe, socket or removed file names
    // no path that leads to it: the object is the one the link reaches now.
    struct stat named {
    }, reached{};
    const fs::path named_path = target.is_absolute() ? target : done / target;
    if (rest.empty() && ::lstat(named_path.c_str(), &named) != 0 && ::stat(next.c_str(), &reached) == 0) {
      return OutputTarget{next, identity_of(reached), true};
    }
    rest.insert(rest.begin(), target.begin(), target.end());
    if (target.is_absolute()) done.clear();
  }
  return OutputTarget{done, found, false};
}

}  // namespace scantool
