/*
 * Keeps one unit's non-volatile bytes in memory and mirrors them to a per-unit file in the state
 * folder. The constructor sizes the store from `initial`, then takes the file's contents only when
 * read_state_file returns exactly that many bytes. write_at changes memory first and then rewrites
 * the whole store through write_state_file. Memory therefore stays current even when the disk
 * write fails.
 */
#include "nvm_store.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/file_replacement.h"
#include "platform/system_root.h"

namespace devsim {
namespace {

// Letters and digits are copied and every other byte becomes '%' and two lowercase hex digits. For
// example, serial "A/1" with prefix "mk900-" and extension ".nvm" gives "mk900-A%2f1.nvm".
std::string file_name(std::string_view prefix, std::string_view serial, std::string_view extension) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(prefix);
  // Iterating as unsigned char keeps c >> 4 within 0..15 for bytes above 0x7F.
  for (unsigned char c : serial) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      name.push_back(static_cast<char>(c));
    } else {
      name += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return name.append(extension);
}

}  // namespace

std::filesystem::path unit_state_file(const std::filesystem::path& state_dir, std::string_view prefix,
                                      std::string_view serial, std::string_view extension) {
  // The empty path is what read_state_file and write_state_file treat as "no file".
  if (state_dir.empty()) return {};
  return state_dir / file_name(prefix, serial, extension);
}

std::optional<std::vector<BYTE>> read_state_file(const std::filesystem::path& file) {
  // A symlink is refused before opening, so its target is never read as state.
  if (file.empty() || std::filesystem::is_symlink(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses stop the declaration being parsed as a function; the whole file is read
  // as raw bytes.
  std::vector<BYTE> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data;
}

bool write_state_file(const std::filesystem::path& file, std::span<const BYTE> data, std::string_view what) {
  // With no file, the memory-only store counts every write as a success.
  if (file.empty()) return true;
  std::string problem;
  // When neither call filled `problem`, the message is built from platform::last_error() instead.
  if (platform::make_own_folder(file.parent_path(), problem) && platform::replace_file(file, data)) return true;
  if (problem.empty()) {
    const DWORD error = platform::last_error();
    problem =
        file.string() + (error == ERROR_ACCESS_DENIED ? " is not a regular file (a link?); not replaced"
                                                      : " cannot be written (error " + std::to_string(error) + ")");
  }
  // `what` names the state in the message, e.g. "NVM block".
  std::cerr << "mk900-devsim: the " << what << " is kept in memory only: " << problem << "\n";
  return false;
}

NvmStore::NvmStore(const std::filesystem::path& state_dir, std::string_view serial, std::vector<BYTE> initial)
    : file_(unit_state_file(state_dir, "mk900-", serial, ".nvm")), bytes_(std::move(initial)) {
  // A short `initial` is padded with zero bytes to one block, so block() can always copy 128
  // bytes.
  if (bytes_.size() < Block().size()) bytes_.resize(Block().size());
  // A link or a file of another size is not this unit's NVM.
  const std::optional<std::vector<BYTE>> loaded = read_state_file(file_);
  // A file of a different size is ignored, and the store keeps `initial`.
  if (loaded && loaded->size() == bytes_.size()) bytes_ = *loaded;
}

NvmStore::Block NvmStore::block() const {
  Block block;
  // This relies on the constructor's rule that the store is at least one block long.
  std::copy_n(bytes_.begin(), block.size(), block.begin());
  return block;
}

bool NvmStore::write(const Block& block) { return write_at(0, block); }

bool NvmStore::write_at(size_t at, std::span<const BYTE> data) {
  if (!fits(at, data.size())) return false;
  // fits() has already bounded at + size by the store size, so the copy stays inside bytes_.
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<ptrdiff_t>(at));
  // The whole store is rewritten, not just the changed range. A false result comes after memory
  // has already changed.
  return write_state_file(file_, bytes_, "NVM block");
}

}  // namespace devsim
