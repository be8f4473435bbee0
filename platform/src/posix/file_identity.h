// Which file an entry or a descriptor is: its device and inode, whatever
// its names and however many links it has.
#pragma once

#include <sys/stat.h>

namespace platform::detail {

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace platform::detail
