// The NVM block of one unit, kept in a file of the state folder so that
// counters and settings survive restarts (in memory only without a folder).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace devsim {

// A unit's state file in its state folder: `prefix`, the serial (anything
// but letters and digits spelt in hex, so it never leaves the folder) and
// `extension`. Empty without a folder.
std::filesystem::path unit_state_file(const std::filesystem::path& state_dir, std::string_view prefix,
                                      std::string_view serial, std::string_view extension);
// The file's bytes; none when it is missing, unreadable or a link.
std::optional<std::vector<BYTE>> read_state_file(const std::filesystem::path& file);
// Replaces the file atomically (temp file, rename), never through a link.
// False (and why on stderr, naming `what`) when it cannot be written.
bool write_state_file(const std::filesystem::path& file, std::span<const BYTE> data, std::string_view what);

class NvmStore {
 public:
  using Block = std::array<BYTE, 128>;

  // Loads the unit's file when it holds a whole block, else starts from `initial`.
  NvmStore(const std::filesystem::path& state_dir, std::string_view serial, const Block& initial);

  const Block& block() const { return block_; }
  // Replaces the block and writes the file (atomically: temp file, rename).
  // False (and why on stderr) when the file cannot be written, also when
  // something else than a regular file is in its place; the block is
  // replaced anyway.
  bool write(const Block& block);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;  // empty: memory only
  Block block_;
};

}  // namespace devsim
