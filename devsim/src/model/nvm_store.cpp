#include "nvm_store.h"

#include <fstream>
#include <iostream>
#include <string>

#include "platform/file_replacement.h"
#include "platform/system_root.h"

namespace devsim {
namespace {

// The serial names the file; anything but letters and digits is spelt in hex
// so that the text can never leave the folder.
std::string file_name(std::string_view serial) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "mk900-";
  for (unsigned char c : serial) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      name.push_back(static_cast<char>(c));
    } else {
      name += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return name + ".nvm";
}

}  // namespace

NvmStore::NvmStore(const std::filesystem::path& state_dir, std::string_view serial, const Block& initial)
    : block_(initial) {
  if (state_dir.empty()) return;
  file_ = state_dir / file_name(serial);
  // A link or a file of another size is not this unit's block.
  if (std::filesystem::is_symlink(file_)) return;
  std::ifstream in(file_, std::ios::binary);
  Block loaded{};
  if (in && in.read(reinterpret_cast<char*>(loaded.data()), loaded.size()) &&
      in.peek() == std::ifstream::traits_type::eof()) {
    block_ = loaded;
  }
}

bool NvmStore::write(const Block& block) {
  block_ = block;
  if (file_.empty()) return true;
  std::string problem;
  if (platform::make_own_folder(file_.parent_path(), problem) && platform::replace_file(file_, block_)) return true;
  if (problem.empty()) {
    const DWORD error = platform::last_error();
    problem =
        file_.string() + (error == ERROR_ACCESS_DENIED ? " is not a regular file (a link?); not replaced"
                                                       : " cannot be written (error " + std::to_string(error) + ")");
  }
  std::cerr << "mk900-devsim: the NVM block is kept in memory only: " << problem << "\n";
  return false;
}

}  // namespace devsim
