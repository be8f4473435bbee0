// Shared libraries: loading by file name from a given folder, export lookup,
// the path of the module that holds an address, and the four-part file
// version each deliverable carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One loaded shared library; unloaded when the object goes away.
class Module {
 public:
  // Loads `file_name` (a plain file name, no folder part) from `folder` (an
  // absolute path) and nothing else: no search path, no current directory.
  // An empty module on failure, with last_error() set to
  // ERROR_INVALID_PARAMETER for a bad name or folder and ERROR_MOD_NOT_FOUND
  // when the library cannot be loaded.
  static Module load(const std::filesystem::path& folder, std::string_view file_name);

  Module() = default;
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() { unload(); }

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an export; null with last_error() ERROR_PROC_NOT_FOUND
  // when there is none.
  void* symbol(const char* name) const;
  template <class F>
  F* function(const char* name) const {
    return reinterpret_cast<F*>(symbol(name));
  }
  const std::filesystem::path& path() const { return path_; }
  void unload();

 private:
  void* handle_ = nullptr;
  std::filesystem::path path_;
};

// The file of the module (program or shared library) that contains
// `address`, e.g. of one of its functions; empty when none does.
std::filesystem::path module_path_of(const void* address);
// The file of the loaded module whose file name is `file_name` (a plain
// name, as GetModuleHandle takes it); empty when no loaded module has that
// name.
std::filesystem::path loaded_module_path(std::string_view file_name);
// Whether this process maps `file` (the same file, by its identity) under a
// name other than the file's own: a hard link of it, or a name since
// removed. The loader takes such a file for the module already loaded, so
// a library loaded by this name would know itself by the other one.
bool loaded_under_another_name(const std::filesystem::path& file);
// The running program's file, as GetModuleFileName(NULL) names it: the path
// it was started by, so that a hard link keeps its own name; empty when the
// system cannot tell.
std::filesystem::path program_path();

// A four-part file version "major.minor.build.revision".
struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;

  // "a.b.c.d"
  std::string text() const;
  // Parses "a.b.c.d" with each part 0..65535.
  static std::optional<FileVersion> parse(std::string_view text);
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Reads the version that MK900_FILE_VERSION placed in a program or library
// file, without loading it; nullopt when the file cannot be read or carries
// none.
std::optional<FileVersion> read_file_version(const std::filesystem::path& file);

// The text that introduces the version in a file.
#define MK900_FILE_VERSION_MARKER "@(#)MK900 file version "
inline constexpr char kFileVersionMarker[] = MK900_FILE_VERSION_MARKER;

}  // namespace platform

// Gives the deliverable that compiles this line (once, in one of its .cpp
// files) its file version, e.g. MK900_FILE_VERSION(1, 0, 0, 1).
#define MK900_FILE_VERSION(major, minor, build, revision)                                                             \
  extern "C" __attribute__((used, visibility("hidden"), section(".mk900_version"))) const char mk900_file_version[] = \
      MK900_FILE_VERSION_MARKER #major "." #minor "." #build "." #revision
