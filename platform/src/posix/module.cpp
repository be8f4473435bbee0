#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform {

Module Module::load(const std::filesystem::path& folder, std::string_view file_name) {
  Module module;
  const std::filesystem::path name(file_name);
  if (!folder.is_absolute() || file_name.empty() || name.has_parent_path() || file_name == "." || file_name == "..") {
    set_last_error(ERROR_INVALID_PARAMETER);
    return module;
  }
  // A path with a slash makes dlopen take the file as given, with no search.
  const std::filesystem::path full = folder / name;
  module.handle_ = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module.handle_) {
    set_last_error(ERROR_MOD_NOT_FOUND);
    return module;
  }
  module.path_ = full;
  return module;
}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

void* Module::symbol(const char* name) const {
  void* address = handle_ && name ? dlsym(handle_, name) : nullptr;
  if (!address) set_last_error(ERROR_PROC_NOT_FOUND);
  return address;
}

void Module::unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

std::filesystem::path module_path_of(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  std::error_code ec;
  // The program itself has no name of its own in the loader's list: the
  // name dladdr gives is its argv[0], a bare name when it was found
  // through PATH.
  if (map && map->l_name && !*map->l_name) {
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return program;
  }
  if (!info.dli_fname || !*info.dli_fname) return {};
  std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

std::filesystem::path loaded_module_path(std::string_view file_name) {
  struct Search {
    std::string_view name;
    std::filesystem::path found;
  } search{file_name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& search = *static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const std::filesystem::path path(info->dlpi_name);
        if (path.filename() != search.name) return 0;
        std::error_code ec;
        search.found = std::filesystem::canonical(path, ec);
        if (ec) search.found = path;
        return 1;
      },
      &search);
  return search.found;
}

bool loaded_under_another_name(const std::filesystem::path& file) {
  struct stat own {};
  std::error_code ec;
  const std::filesystem::path own_name = std::filesystem::canonical(file, ec);
  if (ec || ::stat(own_name.c_str(), &own) != 0) return false;
  // Each mapping: address, permissions, offset, device (major:minor in
  // hexadecimal), inode and the file's name, " (deleted)" after a removed one.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string address, permissions, offset, device, name;
    ino_t inode = 0;
    if (!(fields >> address >> permissions >> offset >> device >> inode) || inode != own.st_ino) continue;
    unsigned major_number = 0, minor_number = 0;
    if (std::sscanf(device.c_str(), "%x:%x", &major_number, &minor_number) != 2 ||
        makedev(major_number, minor_number) != own.st_dev) {
      continue;
    }
    std::getline(fields >> std::ws, name);
    if (name != own_name.native()) return true;
  }
  return false;
}

std::filesystem::path program_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::string FileVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
         std::to_string(revision);
}

std::optional<FileVersion> FileVersion::parse(std::string_view text) {
  uint16_t parts[4];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::optional<FileVersion> read_file_version(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string_view marker(kFileVersionMarker);
  // The longest text after the marker: "65535.65535.65535.65535".
  constexpr size_t kMaxVersion = 23;
  // Chunks overlap by a marker and a version so that none is cut in two.
  constexpr size_t kChunk = 1 << 16;
  const size_t overlap = marker.size() + kMaxVersion + 1;
  std::vector<char> buffer(kChunk + overlap);
  size_t held = 0;
  bool at_end = false;
  while (!at_end) {
    in.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
    held += static_cast<size_t>(in.gcount());
    at_end = !in;
    const std::string_view data(buffer.data(), held);
    // A marker is only taken when a valid version and a NUL follow it; other
    // copies (such as the reader's own constant) are passed over.
    for (size_t pos = data.find(marker); pos != std::string_view::npos; pos = data.find(marker, pos + 1)) {
      const size_t start = pos + marker.size();
      const size_t nul = data.find('\0', start);
      if (nul == std::string_view::npos) {
        if (!at_end && held - start <= kMaxVersion) break;  // completed by the next chunk
        continue;
      }
      if (auto version = FileVersion::parse(data.substr(start, nul - start))) return version;
    }
    if (held > overlap) {
      std::memmove(buffer.data(), buffer.data() + held - overlap, overlap);
      held = overlap;
    }
  }
  return std::nullopt;
}

}  // namespace platform
