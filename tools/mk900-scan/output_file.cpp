#include "output_file.h"

#include <cstring>
#include <optional>
#include <system_error>

#include "cancel_forwarder.h"
#include "output_path.h"

namespace scantool {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferBytes = 256 * 1024;

// The system's reason for a platform error, as the user reads it.
std::string system_reason(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL: return "no space left on device";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_FILENAME_EXCED_RANGE: return "file name too long";
    case ERROR_DEVICE_NOT_CONNECTED: return "no such device";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    case ERROR_ALREADY_EXISTS: return "file exists";
    default: return "system error " + std::to_string(error);
  }
}

std::string cannot_write(const fs::path& given, const std::string& reason) {
  return "cannot write " + given.string() + ": " + reason;
}

// Replaces the regular file or free name `name` in `folder`
// (file_replacement.h); a replaced file's permissions and group stay.
platform::FileReplacement start_replacement(const platform::Folder& folder, const fs::path& name) {
  platform::FileReplacement replacement = platform::FileReplacement::start(folder, name);
  if (replacement && !replacement.keep_access()) return {};
  return replacement;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::open(const fs::path& given, std::string& error, Existing existing,
                                             const std::atomic<bool>* stop) {
  const std::optional<OutputTarget> target = follow_output_links(given, error);
  if (!target) {
    error = cannot_write(given, error);
    return nullptr;
  }
  std::error_code ec;
  if (existing == Existing::refuse && fs::symlink_status(given, ec).type() != fs::file_type::not_found) {
    error = cannot_write(given, ec ? ec.message() : system_reason(ERROR_ALREADY_EXISTS));
    return nullptr;
  }
  if (!target->path.has_filename()) {  // the root folder
    error = cannot_write(given, "it is a folder");
    return nullptr;
  }
  // The image lands in the folder checked here, whatever becomes of its
  // path during the scan: no link is followed on the way to it again.
  const fs::path& path = target->path;
  const fs::path folder_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  platform::Folder folder = platform::Folder::open_unlinked(folder_path);
  if (!folder) {
    error = cannot_write(given, system_reason(platform::last_error()));
    return nullptr;
  }
  if (target->found) {
    // What is written to is the object the links were checked to lead to,
    // never one put at its name since.
    platform::HeldObject held(folder, path.filename(), target->through_link);
    if (!held) {
      error = cannot_write(given, system_reason(platform::last_error()));
      return nullptr;
    }
    if (held.identity() != *target->found) {
      error = cannot_write(given, "it was replaced while it was opened");
      return nullptr;
    }
    if (held.kind() == platform::HeldObject::Kind::folder) {
      error = cannot_write(given, "it is a folder");
      return nullptr;
    }
    if (held.kind() != platform::HeldObject::Kind::regular) return open_direct(given, held, stop, error);
    // A hard link that may be another user's plant is replaced, not written
    // through.
    if (held.links() > 1 && !platform::FileReplacement::replaces_linked_files_in(folder)) {
      return open_in_place(given, held, error);
    }
  }
  platform::FileReplacement replacement = start_replacement(folder, path.filename());
  if (!replacement) {
    error = cannot_write(given, system_reason(platform::last_error()));
    return nullptr;
  }
  std::unique_ptr<OutputFile> output(new OutputFile(given, std::move(replacement), {}));
  if (existing == Existing::refuse) output->taken_ = platform::FileReplacement::Taken::keep;
  return output;
}

std::unique_ptr<OutputFile> OutputFile::open_direct(const fs::path& given, platform::HeldObject& held,
                                                    const std::atomic<bool>* stop, std::string& error) {
  // A device or pipe takes the image as it comes. A FIFO that no one reads
  // holds the open until a reader comes or a stop ends the wait.
  std::optional<CancelForwarder> release;
  if (stop) release.emplace(*stop, [&held] { held.release(); });
  platform::File direct = held.open_for_writing(true);
  release.reset();
  if (stop && stop->load()) {
    error = cannot_write(given, "stopped while it waited for a reader");
    return nullptr;
  }
  if (!direct) {
    error = cannot_write(given, system_reason(platform::last_error()));
    return nullptr;
  }
  std::unique_ptr<OutputFile> output(new OutputFile(given, {}, std::move(direct)));
  if (stop) {
    platform::IoCancel& writes = output->stop_writes_.emplace();
    if (!writes) {
      error = cannot_write(given, system_reason(platform::last_error()));
      return nullptr;
    }
    output->stop_forwarder_.emplace(*stop, [&writes] { writes.cancel(); });
  }
  return output;
}

std::unique_ptr<OutputFile> OutputFile::open_in_place(const fs::path& given, const platform::HeldObject& held,
                                                      std::string& error) {
  // The file with other names is opened now and only written once the
  // image is whole: the image waits in a temporary file.
  platform::File linked = held.open_for_writing(false);
  platform::File image = linked ? platform::File::create_temporary() : platform::File();
  if (!image) {
    error = cannot_write(given, system_reason(platform::last_error()));
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(given, {}, std::move(image), std::move(linked)));
}

OutputFile::OutputFile(fs::path given, platform::FileReplacement replacement, platform::File direct,
                       platform::File in_place)
    : given_(std::move(given)),
      replacement_(std::move(replacement)),
      direct_(std::move(direct)),
      in_place_(std::move(in_place)) {
  buffer_.reserve(kBufferBytes);
}

platform::File& OutputFile::file() { return replacement_ ? replacement_.file() : direct_; }

void OutputFile::fail() {
  const DWORD error = platform::last_error();
  failure_ = error == ERROR_BROKEN_PIPE
                 ? "the reader of " + given_.string() + " went away: the page was not written all"
                 : cannot_write(given_, system_reason(error));
}

bool OutputFile::append(const void* data, size_t size) {
  return stop_writes_ ? direct_.append(data, size, *stop_writes_) : file().append(data, size);
}

bool OutputFile::flush_buffer() {
  if (!failure_.empty()) return false;
  if (!buffer_.empty() && !append(buffer_.data(), buffer_.size())) {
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
    if (append(data, size)) return true;
    fail();
    return false;
  }
  const auto* bytes = static_cast<const std::byte*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

// Copies the whole image into the linked file, cut to the image's size.
bool OutputFile::copy_in_place() {
  if (!in_place_.truncate(0)) return false;
  std::vector<std::byte> piece(kBufferBytes);
  for (ULONGLONG offset = 0;;) {
    const std::optional<size_t> got = direct_.read_at(offset, piece.data(), piece.size());
    if (!got) return false;
    if (*got == 0) return in_place_.flush();
    if (!in_place_.write_at(offset, piece.data(), *got)) return false;
    offset += *got;
  }
}

// Gives the image its name; one taken meanwhile gives way to the next free
// name, where the caller asked for that.
bool OutputFile::commit_replacement() {
  // Writers that keep taking every name given are not outwaited.
  constexpr int kFreeNameAttempts = 100;
  for (int attempt = 0; !replacement_.commit(taken_); ++attempt) {
    if (platform::last_error() != ERROR_ALREADY_EXISTS || !next_name_ || attempt == kFreeNameAttempts) return false;
    const fs::path next = next_name_();
    if (next.empty()) return false;
    if (!replacement_.retarget(next)) return false;
    given_.replace_filename(next);
  }
  return true;
}

bool OutputFile::finish(std::string& error) {
  const auto place = [&] { return !in_place_ ? !replacement_ || commit_replacement() : copy_in_place(); };
  if (flush_buffer() && place()) return true;
  if (failure_.empty()) fail();
  error = failure_;
  return false;
}

bool make_output_folder(const fs::path& given, std::string& error) {
  const std::optional<OutputTarget> target = follow_output_links(given, error);
  if (!target) return false;
  if (platform::Folder::make_unlinked(target->path)) return true;
  const DWORD failure = platform::last_error();
  std::error_code ec;
  const fs::file_status found = fs::symlink_status(target->path, ec);
  error = fs::exists(found) && !fs::is_directory(found) ? "it is not a folder" : system_reason(failure);
  return false;
}

}  // namespace scantool
