// Appends each line to <common application data>/Halvorn/Diagnostics/Diagnostics.log
// as "timestamp<TAB>level<TAB>pid<TAB>tid<TAB>company<TAB>source<TAB>message".
// One write per line on an O_APPEND file keeps lines whole across threads
// and processes.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "emit_export.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

namespace {

std::string field(const char16_t* text) { return platform::to_utf8(platform::wide_view(text)); }

}  // namespace

EMIT_EXPORT int Emit(const char16_t* company, uint32_t level, uint32_t process_id, uint32_t thread_id,
                     const char16_t* timestamp, const char16_t* source, const char16_t* message) {
  try {
    const auto folder = platform::SystemRoot::common_app_data_dir() / "Halvorn" / "Diagnostics";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string line = field(timestamp) + "\t" + std::to_string(level) + "\t" + std::to_string(process_id) +
                             "\t" + std::to_string(thread_id) + "\t" + field(company) + "\t" + field(source) + "\t" +
                             field(message) + "\n";
    const int fd =
        ::open((folder / "Diagnostics.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    return written == static_cast<ssize_t>(line.size()) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
