// Where --output leads: the given path with its symbolic links followed one
// by one, as the kernel follows them, under the rule of
// platform::link_may_be_followed (file_replacement.h): a link another user
// planted in a folder that user owns, or in a shared folder such as /tmp,
// is not followed, so it can never turn a write into one to a file of the
// caller's that the planter could not write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace scantool {

// The path that `given` names once every link in it is followed (a name not
// yet taken, and what follows it, as given). nullopt with `error` saying why:
// "the link <link> in the ... folder <folder> belongs to <owner> ..." for a
// link the rule does not follow, or a chain of links that does not end.
std::optional<std::filesystem::path> follow_output_links(const std::filesystem::path& given, std::string& error);

// Whether `path` is the file, pipe or terminal of the process's standard
// output (/dev/stdout, /proc/self/fd/1, or its name).
bool is_standard_output(const std::filesystem::path& path);

// Whether `folder` is sticky and world-writable: any user may put names there.
bool is_shared_folder(const std::filesystem::path& folder);

}  // namespace scantool
