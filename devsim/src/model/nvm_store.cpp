#include "nvm_store.h"

#include <fstream>
#include <system_error>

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
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto temp = file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(block_.data()), block_.size())) return false;
  }
  std::filesystem::rename(temp, file_, ec);
  return !ec;
}

}  // namespace devsim
