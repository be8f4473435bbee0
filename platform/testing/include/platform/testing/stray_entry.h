// Entries that another user of a shared root may put at the name of one of
// the root's files while the name is free: none of them is a file the root's
// programs can use.
#pragma once

#include <filesystem>

namespace platform::testing {

enum class Stray {
  kFile,             // a plain file of the planter's, which others may read
  kFolderWithAFile,  // a folder with the file "kept" in it
  kSymbolicLink,     // to /etc/passwd
  kSocket,           // bound, and nobody listening
  kFifo,             // 0640: the planter's group (a shared root's) may read it, not write it
  kUnreadableFile,   // mode 000: only the administrator opens it
};

// Every kind, with what it is in words, for tables of cases.
struct StrayKind {
  const char* what;
  Stray kind;
};
inline constexpr StrayKind kStrayKinds[] = {{"a file of the member's", Stray::kFile},
                                            {"a folder with a file", Stray::kFolderWithAFile},
                                            {"a symbolic link", Stray::kSymbolicLink},
                                            {"a socket", Stray::kSocket},
                                            {"a FIFO", Stray::kFifo},
                                            {"a file nobody may open", Stray::kUnreadableFile}};

// Puts a stray of `kind` at `path`; false with errno.
bool plant(Stray kind, const std::filesystem::path& path);

}  // namespace platform::testing
