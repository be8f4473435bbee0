// Files opened as CreateFile opens them, with reads and writes at 64-bit
// offsets. Failures return false / nullopt / an empty File and set
// last_error() to the Windows error number.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class Folder;
class IoCancel;

enum class FileAccess { read, write, read_write };

enum class FileCreation {
  create_new,         // fails with ERROR_FILE_EXISTS when the file exists
  create_always,      // creates or truncates (ERROR_ALREADY_EXISTS when it existed)
  open_existing,      // fails with ERROR_FILE_NOT_FOUND when it does not exist
  open_always,        // opens or creates (ERROR_ALREADY_EXISTS when it existed)
  truncate_existing,  // opens and truncates an existing file
};

struct FileOptions {
  // When false, a symbolic link as the file itself is refused with
  // ERROR_ACCESS_DENIED (a planted link cannot redirect the open).
  bool follow_links = true;
  // Every write goes to the end of the file, also across processes.
  bool append = false;
  // Permission bits of a created file (less the umask).
  unsigned permissions = 0644;
  // For the logs, dumps and images a program writes: the file is made in its
  // folder as opened and checked by output_folder_allowed(), never through a
  // link, and an existing file is used only when it belongs to the process's
  // user, checked before anything is cut or added. ERROR_ACCESS_DENIED
  // otherwise. Implies `plain_file`.
  bool own_output = false;
  // For a file of the system root's own, at a name where another user of a
  // shared root may have put something else (its logs and traces): the open
  // never waits for a FIFO's other end, and anything but a plain file is
  // refused with ERROR_ACCESS_DENIED. Without it a FIFO's open waits for its
  // other end, as the files a user names do.
  bool plain_file = false;
};

// Whether `folder` may hold the files a program writes (logs, dumps, images,
// also where a setting names the folder): a folder inside the system root
// that belongs to the process's user or the root's owner, or elsewhere a
// folder of the process's user's own, named without links and writable by
// no one else. False with `problem` saying why.
bool output_folder_allowed(const std::filesystem::path& folder, std::string& problem);

// One open file; closed when the object goes away.
class File {
 public:
  static File open(const std::filesystem::path& path, FileAccess access, FileCreation creation,
                   const FileOptions& options = {});
  // Opens `name`, one part of a path, in `folder` (folder.h).
  static File open(const Folder& folder, const std::filesystem::path& name, FileAccess access, FileCreation creation,
                   const FileOptions& options = {});
  // A new empty file in SystemRoot::temp_dir(), open for reading and writing
  // and private to the user, that has no name on disk: the system frees it
  // when it is closed, however the process ends (a delete-on-close file that
  // nothing else can open). Where the file system has no unnamed files, a
  // unique name is created exclusively and removed at once.
  static File create_temporary();

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }

  // Reads up to `size` bytes at `offset`: the count read, fewer at the end of
  // the file and 0 past it.
  std::optional<size_t> read_at(ULONGLONG offset, void* data, size_t size) const;
  // Writes all `size` bytes at `offset`, growing the file as needed.
  bool write_at(ULONGLONG offset, const void* data, size_t size);
  // Writes all `size` bytes at the end of the file.
  bool append(const void* data, size_t size);
  // The same, where a wait for room (a pipe, FIFO or terminal that its
  // reader does not empty) ends once `cancel` is cancelled: false with
  // ERROR_OPERATION_ABORTED then, part of the bytes possibly written.
  bool append(const void* data, size_t size, const IoCancel& cancel);
  // Sets the file's size, cutting or zero-extending.
  bool truncate(ULONGLONG size);
  std::optional<ULONGLONG> size() const;
  // Sets the file's permission bits exactly (the umask does not apply).
  bool set_permissions(unsigned permissions);
  // Pushes written data to the disk.
  bool flush();
  void close();

 private:
  friend class FileReplacement;
  friend class HeldObject;
  explicit File(int fd, bool append) : fd_(fd), append_(append) {}
  // Opens `name` relative to the folder descriptor `folder` (AT_FDCWD for
  // the working folder).
  static File open_at(int folder, const std::filesystem::path& name, FileAccess access, FileCreation creation,
                      const FileOptions& options);

  int fd_ = -1;
  bool append_ = false;
};

// Removes a file (not a folder); ERROR_FILE_NOT_FOUND when there is none.
bool remove_file(const std::filesystem::path& path);

}  // namespace platform
