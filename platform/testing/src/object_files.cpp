/*
 * Lists the object files in the objects folder that no process holds a lock on. It reads
 * /proc/locks into a set of (device major, device minor, inode) keys, then keeps each file whose
 * name starts with "k_" and whose own stat key is not in that set.
 */
#include "platform/testing/object_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/system_root.h"

namespace platform::testing {

namespace {

using FileKey = std::tuple<unsigned, unsigned, unsigned long>;  // major, minor, inode

// Files with a lock in /proc/locks ("1: FLOCK ADVISORY READ 1234 08:01:5678 0 EOF").
std::set<FileKey> locked_files() {
  std::set<FileKey> keys;
  std::ifstream table("/proc/locks");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (fields >> number >> kind) {
      // A waiter's line has "->" before its kind, so one more field is read to keep the later
      // columns in place.
      if (kind == "->") fields >> kind;  // a waiter's line
      fields >> mode >> access >> pid >> file;
    }
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    // The file field is hex major, hex minor and decimal inode; a line that does not parse this
    // way, such as one with no file field, adds no key.
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3) keys.emplace(major, minor, inode);
  }
  return keys;
}

}  // namespace

std::vector<std::filesystem::path> abandoned_object_files() {
  const std::set<FileKey> locked = locked_files();
  std::vector<std::filesystem::path> abandoned;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(SystemRoot::objects_dir(), error)) {
    if (entry.path().filename().string().rfind("k_", 0) != 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    // Files are matched by device and inode, not by path, since /proc/locks names no paths.
    if (!locked.count(FileKey{major(st.st_dev), minor(st.st_dev), st.st_ino})) abandoned.push_back(entry.path());
  }
  return abandoned;
}

}  // namespace platform::testing
