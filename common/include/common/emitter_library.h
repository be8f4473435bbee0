// The emitter library the diagnostics server names: a shared library with the
// C export "Emit" that writes finished log lines somewhere. Only a library
// inside the configured emitter folder is loaded: an absolute, normalised
// path, no symbolic link, in a folder that only the administrator (or the
// process's own user) can write.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/module.h"
#include "platform/types.h"

// The emitter's export. The three numbers are 32-bit, the texts UTF-16; the
// result is ignored.
using EmitFunction = int(const char16_t* company, DWORD level, DWORD process_id, DWORD thread_id,
                         const char16_t* timestamp, const char16_t* source, const char16_t* message);

// The folder emitters are loaded from; by default the maker's folder under
// the common files folder.
void SetDiagEmitterFolder(std::filesystem::path folder);
std::filesystem::path DiagEmitterFolder();

// True when `path` may be loaded as an emitter (see above).
bool IsTrustedEmitterPath(const std::filesystem::path& path);

class EmitterLibrary {
 public:
  // Null when the path is not trusted, does not load or has no "Emit".
  static std::shared_ptr<EmitterLibrary> Load(const std::u16string& path);

  int Emit(const char16_t* company, DWORD level, DWORD process_id, DWORD thread_id, const char16_t* timestamp,
           const char16_t* source, const char16_t* message) const {
    return emit_(company, level, process_id, thread_id, timestamp, source, message);
  }

 private:
  EmitterLibrary(platform::Module module, EmitFunction* emit) : module_(std::move(module)), emit_(emit) {}

  platform::Module module_;
  EmitFunction* emit_;
};
