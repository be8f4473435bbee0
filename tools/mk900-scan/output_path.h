// Where --output leads: the given path with its symbolic links followed one
// by one, as the kernel follows them, under the rule of
// platform::link_may_be_followed (file_replacement.h): a link another user
// planted in a folder that user owns, or in a folder that user may write
// (a shared root's Temp, /tmp), is not followed, so it can never turn a
// scan into a write to a file of the caller's that the planter could not
// write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/held_object.h"

namespace scantool {

// Where the links of a path led when they were checked.
struct OutputTarget {
  // Every link followed; a name not yet taken, and what follows it, as given.
  std::filesystem::path path;
  // The object at `path` as the check found it; none for a name not yet
  // taken.
  std::optional<platform::FileIdentity> found;
  // `path` is a link of the system's that leads to an object with no name of
  // its own (/proc/self/fd/1 for a pipe): the object is reached through it.
  bool through_link = false;
};

// Where `given` leads once every link in it is followed. nullopt with
// `error` saying why: "the link <link> in the shared folder <folder> belongs
// to <owner> ..." or "the link <link> in <folder>, a folder of <owner>, ..."
// for a link the rule does not follow, or a chain of links that does not
// end.
std::optional<OutputTarget> follow_output_links(const std::filesystem::path& given, std::string& error);

// Whether `path` is the file, pipe or terminal of the process's standard
// output (/dev/stdout, /proc/self/fd/1, or its name).
bool is_standard_output(const std::filesystem::path& path);

}  // namespace scantool
