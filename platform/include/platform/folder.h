// A folder held open: the files made in it through File::open(folder, ...)
// or FileReplacement land in that folder whatever happens to its path
// afterwards (the folder renamed, or swapped for a link to another).
// Failures return an empty Folder and set last_error() to the Windows error
// number.
#pragma once

#include <filesystem>
#include <string>

#include "platform/unix_socket.h"

namespace platform {

class Folder {
 public:
  // Opens the folder `path` names ("." for an empty path), following links
  // as the system does.
  static Folder open(const std::filesystem::path& path);
  // Opens `path` one part at a time, following no link in any part: a part
  // that is a link (or becomes one while the path is walked) fails with
  // ERROR_ACCESS_DENIED.
  static Folder open_unlinked(const std::filesystem::path& path);
  // Opens `path` as open_unlinked() does, making each part of it that is
  // missing a folder (0777 less the umask) on the way: a link met, also one
  // put at a name after it was made, is never followed, so nothing is made
  // where a link leads.
  static Folder make_unlinked(const std::filesystem::path& path);
  // Opens `path` as a folder that may hold the files a program writes,
  // checked on the folder opened (output_folder_allowed(), file.h): a folder
  // swapped for another after the check is not the one written to. Empty
  // with ERROR_ACCESS_DENIED and `problem` saying why otherwise.
  static Folder open_output(const std::filesystem::path& path, std::string& problem);

  Folder() = default;

  explicit operator bool() const { return fd_.valid(); }
  // The path the folder was opened by.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class File;
  friend class FileReplacement;
  friend class HeldObject;
  Folder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  static Folder walk_unlinked(const std::filesystem::path& path, bool make);
  // Another descriptor of the same folder.
  Folder duplicate() const;

  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace platform
