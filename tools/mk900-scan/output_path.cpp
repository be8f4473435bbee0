#include "output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>

#include "platform/file_replacement.h"

namespace scantool {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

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
    if (!platform::link_may_be_followed(done.empty() ? fs::path(".") : done, next, error)) return std::nullopt;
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
