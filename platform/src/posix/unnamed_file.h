// Files made without a name and named once complete (open with O_TMPFILE,
// then link), so that nobody ever sees them half made.
#pragma once

#include <filesystem>

namespace platform::detail {

// Whether open() refused O_TMPFILE because the kernel or the file system
// has no unnamed files.
bool no_unnamed_files(int err);
// Gives the unnamed file `fd` the name `name` (which must not exist); false
// with errno (EEXIST when the name is taken).
bool link_unnamed(int fd, const std::filesystem::path& name);

}  // namespace platform::detail
