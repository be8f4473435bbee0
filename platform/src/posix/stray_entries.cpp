#include "stray_entries.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "file_identity.h"
#include "platform/system_root.h"
#include "platform/unix_socket.h"

namespace platform::detail {
namespace fs = std::filesystem;
namespace {

// Opens of one name before a stray that keeps coming back makes it busy.
constexpr int kStrayAttempts = 8;
constexpr int kAsideAttempts = 4;

// Whether an open that failed with `error` may have met a stray.
bool met_stray(int error) {
  return error == EACCES || error == ELOOP || error == EISDIR || error == ENXIO || error == EEXIST;
}

std::string stray_kind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? "another name of a file" : "a file";
  return "a special file";
}

// Says once per process and name why the name is not usable.
void say_stray(const fs::path& path, const struct stat& st, const char* outcome) {
  // Never destroyed: an object's last holder may be a detached thread that
  // ends while the process exits.
  static std::mutex& mutex = *new std::mutex;
  static std::set<fs::path>& said = *new std::set<fs::path>;
  std::lock_guard lock(mutex);
  if (!said.insert(path).second) return;
  std::fprintf(stderr, "mk900: %s is %s of uid %u, which the root's programs cannot use: %s\n", path.c_str(),
               stray_kind(st).c_str(), static_cast<unsigned>(st.st_uid), outcome);
}

// A fresh name for a folder moved aside: none of the objects' ("k_") nor
// the fixed ones.
std::string aside_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  }
  std::string name = "aside-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(random >> shift) & 0xF];
  return name;
}

// Renames `name` to a fresh name in the same folder; never onto an entry
// that exists (a file system without RENAME_NOREPLACE gets a plain rename,
// which cannot replace a folder with entries and fails on a file).
bool move_aside(int folder, const char* name) {
  for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
    const std::string aside = aside_name();
    if (::renameat2(folder, name, folder, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL && ::renameat(folder, name, folder, aside.c_str()) == 0) return true;
    if (errno != EEXIST && errno != ENOTEMPTY && errno != EINVAL) return errno == ENOENT;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool take_away_stray(const fs::path& path, const struct stat& st) {
  if (!takes_strays_away()) {
    say_stray(path, st, "only the root's owner can take it away");
    errno = EACCES;
    return false;
  }
  const UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!folder.valid() || !take_away_entry(folder.get(), path.filename().c_str(), st)) {
    const int failed = errno;
    say_stray(path, st, "it cannot be taken away");
    errno = failed;
    return false;
  }
  return true;
}

namespace {

// The failure once every attempt at `path` met a stray, the last `st`.
int keeps_coming_back(const fs::path& path, const struct stat& st) {
  say_stray(path, st, "it keeps coming back");
  errno = EBUSY;
  return -1;
}

}  // namespace

bool takes_strays_away() { return SystemRoot::trusted_user(::geteuid()); }

bool take_away_entry(int folder, const char* name, const struct stat& seen) {
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  // Another entry took the name meanwhile (another process of the owner's
  // may have made the usable file already): it is judged anew.
  if (!same_file(now, seen)) return true;
  if (!S_ISDIR(now.st_mode)) return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
  if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  // Neither the owner (unless the administrator) nor anyone else may empty
  // another user's folder; it goes aside whole.
  return (errno == ENOTEMPTY || errno == EEXIST) && move_aside(folder, name);
}

int open_past_strays(const fs::path& path, const std::function<int()>& open, const StrayFile& stray_file) {
  struct stat st {};
  for (int attempt = 0; attempt < kStrayAttempts; ++attempt) {
    UniqueFd fd(open());
    const int error = errno;
    if (fd.valid()) {
      if (::fstat(fd.get(), &st) != 0) return -1;
      if (S_ISREG(st.st_mode) && !(stray_file && stray_file(fd.get(), st))) return fd.release();
    } else if (!met_stray(error)) {
      errno = error;
      return -1;
    } else if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: opened anew
      return -1;
    } else if (S_ISREG(st.st_mode) && error != EACCES) {
      continue;  // a file took the name after `open` met a stray there
    }
    if (!take_away_stray(path, st)) return -1;
  }
  return keeps_coming_back(path, st);
}

int place_past_strays(const fs::path& path, const std::function<int()>& place) {
  struct stat st {};
  for (int attempt = 0; attempt < kStrayAttempts; ++attempt) {
    if (place() == 0) return 0;
    if (errno != EADDRINUSE && errno != EISDIR) return -1;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: placed anew
      return -1;
    }
    if (!take_away_stray(path, st)) return -1;
  }
  return keeps_coming_back(path, st);
}

DWORD past_strays_error(int error) { return error == EBUSY ? ERROR_BUSY : win32_error_from_errno(error); }

}  // namespace platform::detail
