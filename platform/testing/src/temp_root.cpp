#include "platform/testing/temp_root.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/system_root.h"

namespace platform::testing {
namespace fs = std::filesystem;

TempRoot::TempRoot() {
  std::string pattern = (fs::temp_directory_path() / "mk900-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (const char* prev = std::getenv("MK900_ROOT")) {
    previous_ = prev;
    had_previous_ = true;
  }
  ::setenv("MK900_ROOT", path_.c_str(), 1);
  // A device exchange that gets no answer fails the test instead of hanging it.
  ::setenv("MK900_IO_WATCHDOG_MS", "10000", 0);
  // No test reaches the machine's SCSI devices: the generic nodes are
  // looked for in a folder of the root that does not exist (a test that
  // plants files there makes it).
  ::setenv("MK900_SCSI_GENERIC_DIR", (path_ / "scsi-generic").c_str(), 1);
}

TempRoot::~TempRoot() {
  if (had_previous_) {
    ::setenv("MK900_ROOT", previous_.c_str(), 1);
  } else {
    ::unsetenv("MK900_ROOT");
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int unnamed_temp_files() {
  int count = 0;
  const std::string dir = SystemRoot::temp_dir().string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(dir) && target.ends_with(" (deleted)")) ++count;
  }
  return count;
}

namespace {
fs::path from_env_or_self(const char* name, const char* sibling) {
  if (const char* dir = std::getenv(name); dir && *dir) return dir;
  // The build's folders are siblings of the one this program runs from.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / sibling;
}
}  // namespace

fs::path build_bin_dir() { return from_env_or_self("MK900_BUILD_BIN", "bin"); }
fs::path test_bin_dir() { return build_bin_dir().parent_path() / "test-bin"; }

fs::path build_program(const std::string& name) {
  fs::path test_only = test_bin_dir() / name;
  return fs::exists(test_only) ? test_only : build_bin_dir() / name;
}
fs::path build_lib_dir() { return from_env_or_self("MK900_BUILD_LIB", "lib"); }

}  // namespace platform::testing
