// The kernel's protection of hard links (fs.protected_hardlinks) switched
// off while the object lives, as some systems have it: any user may then
// link a file that user may not write. Put back as it was at the end. The
// tests that switch it off take turns: each holds a lock on the setting
// while it is off, so that none puts back another's "off". Changing it
// needs the administrator.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace tools_testing {

class UnprotectedHardLinks {
 public:
  UnprotectedHardLinks() : setting_(::open("/proc/sys/fs/protected_hardlinks", O_RDWR | O_CLOEXEC)) {
    char value[16] = {};
    if (setting_ < 0 || ::flock(setting_, LOCK_EX) != 0) return;
    const ssize_t got = ::pread(setting_, value, sizeof(value) - 1, 0);
    if (got > 0 && write("0\n")) previous_.assign(value, static_cast<size_t>(got));
  }
  ~UnprotectedHardLinks() {
    if (!previous_.empty()) write(previous_);
    if (setting_ >= 0) ::close(setting_);
  }
  UnprotectedHardLinks(const UnprotectedHardLinks&) = delete;
  UnprotectedHardLinks& operator=(const UnprotectedHardLinks&) = delete;

  // Whether the protection is off now.
  explicit operator bool() const { return !previous_.empty(); }

 private:
  bool write(const std::string& value) const {
    return ::pwrite(setting_, value.data(), value.size(), 0) == static_cast<ssize_t>(value.size());
  }

  int setting_;
  std::string previous_;  // the setting as it was; empty when nothing was changed
};

}  // namespace tools_testing
