#include "output_file.h"

#include <cstring>
#include <optional>
#include <system_error>

namespace scantool {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferBytes = 256 * 1024;
// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The system's reason for a platform error, as the user reads it.
std::string system_reason(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL: return "no space left on device";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_FILENAME_EXCED_RANGE: return "file name too long";
    case ERROR_BROKEN_PIPE: return "broken pipe";
    case ERROR_DEVICE_NOT_CONNECTED: return "no such device";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "system error " + std::to_string(error);
  }
}

std::string cannot_write(const fs::path& given, const std::string& reason) {
  return "cannot write " + given.string() + ": " + reason;
}

// The file at the end of `path`'s chain of symbolic links (`path` itself when
// it is none); empty when the chain does not end.
std::optional<fs::path> follow_links(fs::path path, std::error_code& ec) {
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return std::nullopt;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::open(const fs::path& given, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(given, ec);
  const bool absent = status.type() == fs::file_type::not_found;
  if (ec && !absent) {
    error = cannot_write(given, ec.message());
    return nullptr;
  }
  if (fs::is_directory(status)) {
    error = cannot_write(given, "it is a folder");
    return nullptr;
  }
  if (!absent && !fs::is_regular_file(status)) {
    // A device or pipe takes the image as it comes; the kernel follows the
    // links (also /dev/stdout's).
    platform::FileOptions options;
    options.append = true;
    platform::File direct =
        platform::File::open(given, platform::FileAccess::write, platform::FileCreation::open_existing, options);
    if (!direct) {
      error = cannot_write(given, system_reason(platform::last_error()));
      return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(given, {}, std::move(direct)));
  }
  const std::optional<fs::path> target = follow_links(given, ec);
  if (!target) {
    error = cannot_write(given, ec.message());
    return nullptr;
  }
  platform::FileReplacement replacement = platform::FileReplacement::start(*target);
  if (!replacement) {
    error = cannot_write(given, system_reason(platform::last_error()));
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(given, std::move(replacement), {}));
}

OutputFile::OutputFile(fs::path given, platform::FileReplacement replacement, platform::File direct)
    : given_(std::move(given)), replacement_(std::move(replacement)), direct_(std::move(direct)) {
  buffer_.reserve(kBufferBytes);
}

platform::File& OutputFile::file() { return replacement_ ? replacement_.file() : direct_; }

void OutputFile::fail() { failure_ = cannot_write(given_, system_reason(platform::last_error())); }

bool OutputFile::flush_buffer() {
  if (!failure_.empty()) return false;
  if (!buffer_.empty() && !file().append(buffer_.data(), buffer_.size())) {
    fail();
    return false;
  }
  buffer_.clear();
  return true;
}

bool OutputFile::write(const void* data, size_t size) {
  if (!failure_.empty()) return false;
  if (buffer_.size() + size > kBufferBytes && !flush_buffer()) return false;
  if (size >= kBufferBytes) {
    if (file().append(data, size)) return true;
    fail();
    return false;
  }
  const auto* bytes = static_cast<const std::byte*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool OutputFile::finish(std::string& error) {
  if (flush_buffer() && (!replacement_ || replacement_.commit())) return true;
  if (failure_.empty()) fail();
  error = failure_;
  return false;
}

}  // namespace scantool
