// Whether a path that outside input names stays inside a folder of ours.
#pragma once

#include <filesystem>
#include <optional>

// `path` with its symbolic links and "." and ".." steps resolved (the part
// that does not exist yet resolved by its text), when it is absolute and
// lies inside `folder`, an existing folder resolved likewise; nullopt
// otherwise.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& path,
                                                   const std::filesystem::path& folder);
