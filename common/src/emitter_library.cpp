/*
 * Decides whether an emitter library file may be loaded, and loads it. A path passes only if it
 * names a regular file directly inside the emitter folder, where neither folder nor file is
 * reached through a link and both are owned by root or the effective user and are not writable by
 * group or others. The folder is the one set through SetDiagEmitterFolder, read under a mutex, or
 * otherwise the common files directory plus kMakerFolder. Load converts the UTF-16 path, runs that
 * check, loads the module and resolves its "Emit" export.
 */
#include "common/emitter_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "common/utilities.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace fs = std::filesystem;

namespace {

// A function-local static, so the mutex exists before the first call from any translation unit.
std::mutex& folder_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<fs::path>& configured_folder() {
  static std::optional<fs::path> folder;
  return folder;
}

// Owned by root or by this process's user, and writable by nobody else.
bool admin_only(const struct stat& info) {
  // geteuid is the effective user, so files owned by the account the process currently runs as are
  // accepted.
  const bool trusted_owner = info.st_uid == 0 || info.st_uid == ::geteuid();
  return trusted_owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void SetDiagEmitterFolder(fs::path folder) {
  std::lock_guard lock(folder_mutex());
  configured_folder() = std::move(folder);
}

fs::path DiagEmitterFolder() {
  {
    std::lock_guard lock(folder_mutex());
    // The path is copied out while the lock is held, so a concurrent SetDiagEmitterFolder cannot
    // change it mid-read.
    if (configured_folder()) return *configured_folder();
  }
  return platform::SystemRoot::common_files_dir() / platform::to_utf8(kMakerFolder);
}

bool IsTrustedEmitterPath(const fs::path& path) {
  // Rejects relative paths, paths with "." or ".." parts or doubled separators (they differ from
  // their normal form), and paths ending in a separator, which have no file name.
  if (!path.is_absolute() || path != path.lexically_normal() || !path.has_filename()) return false;
  const fs::path folder = DiagEmitterFolder();
  // Only files directly in the folder pass: with folder /f, /f/x.so is accepted while /f/sub/x.so
  // is not.
  if (!folder.is_absolute() || path.parent_path() != folder.lexically_normal()) return false;
  // The folder must be reached without links: its real path is itself.
  std::error_code ec;
  // canonical resolves every link, so a folder or any ancestor reached through a link yields a
  // different path and is rejected.
  if (fs::canonical(folder, ec) != folder || ec) return false;
  struct stat folder_info {};
  struct stat file_info {};
  // lstat does not follow links, so a link placed where the folder or file should be is not
  // reported as a directory or regular file and fails.
  if (::lstat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode) || !admin_only(folder_info)) {
    return false;
  }
  return ::lstat(path.c_str(), &file_info) == 0 && S_ISREG(file_info.st_mode) && admin_only(file_info);
}

std::shared_ptr<EmitterLibrary> EmitterLibrary::Load(const std::u16string& path) {
  const auto utf8 = platform::try_to_utf8(path);
  if (!utf8 || utf8->empty()) return nullptr;
  const fs::path file(*utf8);
  if (!IsTrustedEmitterPath(file)) return nullptr;
  platform::Module module = platform::Module::load(file.parent_path(), file.filename().string());
  if (!module) return nullptr;
  auto* emit = module.function<EmitFunction>("Emit");
  if (emit == nullptr) return nullptr;
  // The EmitterLibrary takes over the module together with the Emit pointer resolved from it.
  return std::shared_ptr<EmitterLibrary>(new EmitterLibrary(std::move(module), emit));
}
