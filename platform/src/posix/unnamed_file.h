// Files made without a name and named once complete (open with O_TMPFILE,
// then link), so that nobody ever sees them half made.
#pragma once

#include <fcntl.h>

#include <filesystem>

namespace platform::detail {

// Whether open() refused O_TMPFILE because the kernel or the file system
// has no unnamed files.
bool no_unnamed_files(int err);
// Gives the unnamed file `fd` the name `name` (which must not exist), relative
// to the folder descriptor `folder` (AT_FDCWD for the working folder); false
// with errno (EEXIST when the name is taken).
bool link_unnamed(int fd, int folder, const std::filesystem::path& name);
inline bool link_unnamed(int fd, const std::filesystem::path& name) { return link_unnamed(fd, AT_FDCWD, name); }

}  // namespace platform::detail
