// Appends each line to <common application data>/Halvorn/Diagnostics/Diagnostics.log
// as "timestamp<TAB>level<TAB>pid<TAB>tid<TAB>company<TAB>source<TAB>message".
// Each line is one write on a file opened for appending, which keeps lines
// whole across threads and processes.
#include <string>

#include "emit_export.h"
#include "platform/file.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

std::string field(const char16_t* text) { return platform::to_utf8(platform::wide_view(text)); }

}  // namespace

EMIT_EXPORT int Emit(const char16_t* company, uint32_t level, uint32_t process_id, uint32_t thread_id,
                     const char16_t* timestamp, const char16_t* source, const char16_t* message) {
  try {
    const auto folder = platform::SystemRoot::diagnostics_dir();
    const std::string line = field(timestamp) + "\t" + std::to_string(level) + "\t" + std::to_string(process_id) +
                             "\t" + std::to_string(thread_id) + "\t" + field(company) + "\t" + field(source) + "\t" +
                             field(message) + "\n";
    platform::File log = platform::File::open(
        folder / "Diagnostics.log", platform::FileAccess::write, platform::FileCreation::open_always,
        {.follow_links = false, .append = true, .permissions = 0640, .own_output = true});
    if (!log) return -1;
    return log.append(line.data(), line.size()) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
