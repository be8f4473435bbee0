// The new content of a file, written under no name and given the file's
// name only when complete, as a file created delete-on-close and renamed
// over the old one (ReplaceIfExists) is on Windows: a process that ends
// before commit(), however it ends, leaves nothing in the folder.
//
// The target's folder is opened once, at start(), and the content is made,
// named and put in place relative to it: it lands in that folder whatever
// happens to the folder's path meanwhile.
//
// The content is an unnamed file in the target's folder. Where the file
// system cannot hold unnamed files it is a hidden file beside the target,
// ".<name>.<six random characters>.part", locked by its writer while it
// lives; every start() for a name removes such files of that name whose
// writers have died. Failures return false / an empty object and set
// last_error() to the Windows error number (ERROR_DISK_FULL for a full disk).
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"

namespace platform {

class FileReplacement {
 public:
  // Starts the content of `path`, a regular file or a name not yet taken,
  // whose last part is not a symbolic link (the caller follows links). The
  // folder must exist. `options.permissions` apply to the new file.
  static FileReplacement start(const std::filesystem::path& path, const FileOptions& options = {});
  // The same for the file `name` (one part of a path) in `folder`.
  static FileReplacement start(const Folder& folder, const std::filesystem::path& name,
                               const FileOptions& options = {});

  FileReplacement() = default;
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Discards the content unless commit() gave it its name.
  ~FileReplacement() { discard(); }

  explicit operator bool() const { return file_.is_open(); }
  // The content, open for writing (appends go to its end).
  File& file() { return file_; }
  // Gives the content the permission bits (no set-id or sticky bit) and the
  // group of the regular file it replaces, if there is one and it is this
  // user's own; another user's file passes nothing on. Where this user may
  // not give that group, the content keeps the user's own and the group gets
  // no more than others do.
  bool keep_access();
  // What commit() does with a name that is taken by then.
  enum class Taken { replace, keep };
  // Pushes the content to the disk and puts it in place of the target in
  // one step; the object is empty afterwards. With Taken::keep the content
  // only ever gets a new name: a target that exists by then, whatever it
  // is, stays as it was, and commit() fails with ERROR_ALREADY_EXISTS.
  bool commit(Taken taken = Taken::replace);
  // Makes `name` (one part of a path, in the same folder) the target
  // instead, as after a commit(Taken::keep) that found its name taken.
  bool retarget(const std::filesystem::path& name);

  // Whether a regular file with other hard links, met at a name in
  // `folder`, is to be replaced rather than written through, because one of
  // its names may be another user's plant leading to a file of the caller's:
  // in a folder anyone may put names in (sticky and world-writable, such as
  // /tmp), and, where the kernel lets users link files they may not write
  // (fs.protected_hardlinks 0), in any folder a user other than the caller
  // (and the administrator) may write.
  static bool replaces_linked_files_in(const Folder& folder);

 private:
  void discard();

  File file_;
  Folder folder_;
  std::filesystem::path name_;     // the target's, in folder_
  std::filesystem::path partial_;  // the hidden name in folder_, when there is no unnamed file
};

// Whether a write may follow the symbolic link `link`, met in `folder` on
// the way to the file written, so that no link another user planted turns
// the write into one to a file that user could not write. A link of this
// process's user is always followed. In a folder of another user (but the
// administrator) no other link is followed, also not that user's own: that
// user could have put it there. In a folder of this user's or the
// administrator's that other users may write (its group or everyone, such
// as a shared root's Temp or /tmp) no other link is followed either, but in
// a sticky one, where only owners move names, the folder owner's, as the
// kernel's protection of sticky world-writable folders has it (many systems
// switch it off). False with `problem` saying which link, where and whose.
bool link_may_be_followed(const std::filesystem::path& folder, const std::filesystem::path& link, std::string& problem);

// Replaces `path` with a file holding `data` with `permissions` (private to
// the user unless told), through a FileReplacement, so that a reader or a
// crash never sees half a file. Anything but a regular
// file at `path` (a planted symbolic link, a folder) is refused with
// ERROR_ACCESS_DENIED: the write never lands elsewhere.
bool replace_file(const std::filesystem::path& path, std::span<const BYTE> data, unsigned permissions = 0600);

}  // namespace platform
