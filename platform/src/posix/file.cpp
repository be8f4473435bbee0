#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "errno_error.h"
#include "platform/folder.h"
#include "platform/io_cancel.h"
#include "platform/system_root.h"

namespace platform {

void detail::set_error_from_errno() {
  set_last_error(errno == ELOOP ? ERROR_ACCESS_DENIED : win32_error_from_errno(errno));
}
using detail::set_error_from_errno;

namespace {

int open_flags(FileAccess access, const FileOptions& options) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::read: flags |= O_RDONLY; break;
    case FileAccess::write: flags |= O_WRONLY; break;
    case FileAccess::read_write: flags |= O_RDWR; break;
  }
  if (!options.follow_links) flags |= O_NOFOLLOW;
  if (options.append) flags |= O_APPEND;
  return flags;
}

// Writes all `size` bytes through `put(bytes, count, done)`, which makes one
// write call for the bytes from `done` on and returns what it wrote.
template <typename Put>
bool write_all(const void* data, size_t size, Put put) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = put(static_cast<const char*>(data) + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Readies `fd` for writes at its end: without O_APPEND (`append`) the end
// is found first; with it the kernel places each write at the end
// atomically.
bool to_end(int fd, bool append) {
  if (append || ::lseek(fd, 0, SEEK_END) >= 0) return true;
  set_error_from_errno();
  return false;
}

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  return path.has_filename() ? path : path.parent_path();
}

// Opens `folder` (O_PATH) when it may hold a program's output, as
// output_folder_allowed() says; -1 with `problem` otherwise. The check is
// made on the folder opened, so the files go where it was checked.
int open_output_folder(const std::filesystem::path& folder, std::string& problem) {
  namespace fs = std::filesystem;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  const fs::path root = fs::weakly_canonical(SystemRoot::location(), ec);
  uint32_t owner = 0;
  SystemRoot::trusted_user(0, &owner);
  if (::fstat(fd, &st) != 0 || real.empty()) {
    problem = "cannot be checked";
  } else if (const fs::path inside = real.lexically_relative(root); !inside.empty() && *inside.begin() != "..") {
    if (st.st_uid != ::geteuid() && st.st_uid != owner && st.st_uid != 0)
      problem = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if (st.st_uid != ::geteuid()) {
    problem = "is outside the system root and not this user's own (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = "is outside the system root and writable by other users";
  } else if (real != without_trailing_separator(fs::absolute(folder, ec).lexically_normal())) {
    problem = "is outside the system root and reached through a link";
  }
  if (problem.empty()) return fd;
  ::close(fd);
  return -1;
}

// Whether the open file `fd` is a plain file of the process's user.
bool owned_by_user(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Whether the open file `fd` is a plain file; its descriptor, opened
// without waiting, then blocks as any file's.
bool plain_file_opened(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

Folder Folder::open_output(const std::filesystem::path& path, std::string& problem) {
  problem.clear();
  UniqueFd fd(open_output_folder(path, problem));
  if (!fd.valid()) {
    problem = path.string() + " " + problem;
    set_last_error(ERROR_ACCESS_DENIED);
    return Folder();
  }
  return Folder(std::move(fd), path.empty() ? std::filesystem::path(".") : path);
}

bool output_folder_allowed(const std::filesystem::path& folder, std::string& problem) {
  return static_cast<bool>(Folder::open_output(folder, problem));
}

File File::open(const std::filesystem::path& path, FileAccess access, FileCreation creation,
                const FileOptions& options) {
  if (!options.own_output) return open_at(AT_FDCWD, path, access, creation, options);
  // An output file is reached from its checked folder.
  std::string problem;
  const UniqueFd folder(open_output_folder(path.parent_path(), problem));
  if (!folder.valid() || !path.has_filename()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return File();
  }
  return open_at(folder.get(), path.filename(), access, creation, options);
}

File File::open(const Folder& folder, const std::filesystem::path& name, FileAccess access, FileCreation creation,
                const FileOptions& options) {
  return open_at(folder.fd_.get(), name, access, creation, options);
}

File File::open_at(int folder, const std::filesystem::path& name, FileAccess access, FileCreation creation,
                   const FileOptions& options) {
  int flags = open_flags(access, options);
  const auto mode = static_cast<mode_t>(options.permissions & 07777);
  const bool may_create = creation == FileCreation::create_new || creation == FileCreation::create_always ||
                          creation == FileCreation::open_always;
  const bool may_open = creation != FileCreation::create_new;
  const bool truncate = creation == FileCreation::create_always || creation == FileCreation::truncate_existing;
  // An output file is never reached through a link, and is cut only once it
  // is known to be the user's own.
  if (options.own_output) flags |= O_NOFOLLOW;
  // A FIFO is then no file to use: its open does not wait for the other end.
  const bool plain_only = options.own_output || options.plain_file;
  if (plain_only) flags |= O_NONBLOCK;
  const int open_existing_flags = flags | (truncate && !options.own_output ? O_TRUNC : 0);
  const auto opened = [&](int fd, DWORD error) {
    if ((plain_only && !plain_file_opened(fd)) ||
        (options.own_output && (!owned_by_user(fd) || (truncate && ::ftruncate(fd, 0) != 0)))) {
      ::close(fd);
      set_last_error(ERROR_ACCESS_DENIED);
      return File();
    }
    set_last_error(error);
    return File(fd, options.append);
  };
  // Creation is tried exclusively first so that the caller learns whether
  // the file existed; a file removed between the two tries is retried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (may_create) {
      const int fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) return opened(fd, ERROR_SUCCESS);
      if (errno != EEXIST || !may_open) {
        if (errno == EEXIST) {
          set_last_error(ERROR_FILE_EXISTS);
        } else {
          set_error_from_errno();
        }
        return File();
      }
    }
    const int fd = ::openat(folder, name.c_str(), open_existing_flags);
    if (fd >= 0) return opened(fd, may_create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    // A FIFO no one reads, or a socket, opened for writing.
    if (plain_only && errno == ENXIO) {
      set_last_error(ERROR_ACCESS_DENIED);
      return File();
    }
    if (errno != ENOENT || !may_create) break;
  }
  set_error_from_errno();
  return File();
}

File File::create_temporary() {
  const std::filesystem::path dir = SystemRoot::temp_dir();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = (dir / "mk900-XXXXXX").string();
    // mkostemp creates the file exclusively with mode 0600.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    set_error_from_errno();
    return File();
  }
  set_last_error(ERROR_SUCCESS);
  return File(fd, false);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), append_(other.append_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    append_ = other.append_;
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<size_t> File::read_at(ULONGLONG offset, void* data, size_t size) const {
  if (offset > static_cast<ULONGLONG>(LLONG_MAX)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno();
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool File::write_at(ULONGLONG offset, const void* data, size_t size) {
  if (offset > static_cast<ULONGLONG>(LLONG_MAX) - size) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  return write_all(data, size, [&](const char* bytes, size_t count, size_t done) {
    return ::pwrite(fd_, bytes, count, static_cast<off_t>(offset + done));
  });
}

bool File::append(const void* data, size_t size) {
  if (!to_end(fd_, append_)) return false;
  return write_all(data, size, [&](const char* bytes, size_t count, size_t) { return ::write(fd_, bytes, count); });
}

bool File::append(const void* data, size_t size, const IoCancel& cancel) {
  if (!cancel) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!to_end(fd_, append_)) return false;
  // While it writes the descriptor does not block, so that a full pipe is
  // waited on together with the cancel.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)) {
    set_error_from_errno();
    return false;
  }
  const bool written = write_all(data, size, [&](const char* bytes, size_t count, size_t) -> ssize_t {
    for (;;) {
      if (cancel.cancelled()) {
        errno = ECANCELED;
        return -1;
      }
      const ssize_t n = ::write(fd_, bytes, count);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
      pollfd ready[] = {{fd_, POLLOUT, 0}, {cancel.wake_.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return -1;
    }
  });
  if (!written && cancel.cancelled()) set_last_error(ERROR_OPERATION_ABORTED);
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags);
  return written;
}

bool File::truncate(ULONGLONG size) {
  if (size > static_cast<ULONGLONG>(LLONG_MAX)) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    set_error_from_errno();
    return false;
  }
  return true;
}

bool File::set_permissions(unsigned permissions) {
  if (::fchmod(fd_, static_cast<mode_t>(permissions & 07777)) != 0) {
    set_error_from_errno();
    return false;
  }
  return true;
}

std::optional<ULONGLONG> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    set_error_from_errno();
    return std::nullopt;
  }
  return static_cast<ULONGLONG>(st.st_size);
}

bool File::flush() {
  if (::fsync(fd_) != 0) {
    set_error_from_errno();
    return false;
  }
  return true;
}

bool remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    // unlink reports a folder as EISDIR (Linux) or EPERM.
    if (errno == EISDIR) errno = EACCES;
    set_error_from_errno();
    return false;
  }
  return true;
}

}  // namespace platform
