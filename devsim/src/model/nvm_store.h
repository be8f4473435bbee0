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

// The store holds the profile's NVM size; the MK900's block is its first
// 128 bytes.
class NvmStore {
 public:
  using Block = std::array<BYTE, 128>;

  // Loads the unit's file when it holds the whole store, else starts from
  // `initial` (at least a block; its size is the store's).
  NvmStore(const std::filesystem::path& state_dir, std::string_view serial, std::vector<BYTE> initial);

  // The first 128 bytes.
  Block block() const;
  std::span<const BYTE> bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool fits(size_t at, size_t length) const { return at <= bytes_.size() && length <= bytes_.size() - at; }
  // Replaces the first 128 bytes and writes the file (atomically: temp
  // file, rename). False (and why on stderr) when the file cannot be
  // written, also when something else than a regular file is in its place;
  // the bytes are replaced anyway.
  bool write(const Block& block);
  // The same for `data` at `at`; false and nothing changed when it does not
  // fit in the store (fits() first tells).
  bool write_at(size_t at, std::span<const BYTE> data);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;  // empty: memory only
  std::vector<BYTE> bytes_;
};

}  // namespace devsim
