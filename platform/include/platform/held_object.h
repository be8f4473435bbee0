// A file system object held without being opened for reading or writing (a
// device's driver is not told, a FIFO's reader not woken), so that what it is
// can be checked first, and then the object itself opened: never another
// object that was put at its name in between.
// Failures return false / an empty object and set last_error() to the
// Windows error number.
#pragma once

#include <atomic>
#include <filesystem>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/unix_socket.h"

namespace platform {

// Which object a name led to: its device and inode.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class HeldObject {
 public:
  enum class Kind { regular, folder, fifo, link, other };

  // Holds `name` (one part of a path) in `folder`; empty when it cannot. A
  // link there is held as the link itself, unless `through_link`: then the
  // object it leads to.
  HeldObject(const Folder& folder, const std::filesystem::path& name, bool through_link);
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  ~HeldObject();

  explicit operator bool() const { return fd_.valid(); }
  FileIdentity identity() const { return identity_; }
  Kind kind() const { return kind_; }
  // How many names (hard links) the object has.
  unsigned long links() const { return links_; }

  // Opens the held object for writing, neither cutting it nor creating
  // anything; with `append` every write goes to its end. A FIFO that no one
  // reads waits here for a reader, until release() ends the wait
  // (ERROR_OPERATION_ABORTED).
  File open_for_writing(bool append) const;
  // Ends a wait of open_for_writing() for a FIFO's reader, also one not yet
  // begun; safe from another thread while open_for_writing() runs.
  void release();

 private:
  UniqueFd fd_;  // O_PATH
  FileIdentity identity_;
  Kind kind_ = Kind::other;
  unsigned long links_ = 0;
  std::atomic<int> released_{-1};  // the FIFO's reading end that release() opened
};

}  // namespace platform
