// An emitter that keeps every line in memory, for tests.
#include "emit_recorder.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Shared by every Emit call in this loaded copy of the library; the mutex guards both the lines
// and the malformed count.
struct Recording {
  std::mutex mutex;
  std::vector<std::u16string> lines;
  size_t malformed = 0;
};

Recording& recording() {
  static Recording instance;
  return instance;
}

// A null text becomes empty, so a call with a null source and message at level 4 still records a
// line such as "co|4||".
std::u16string text(const char16_t* value) { return value != nullptr ? std::u16string(value) : std::u16string(); }

}  // namespace

EMIT_EXPORT int Emit(const char16_t* company, uint32_t level, uint32_t process_id, uint32_t thread_id,
                     const char16_t* timestamp, const char16_t* source, const char16_t* message) {
  std::u16string level_text;
  // The decimal digits are ASCII, so each converts unit for unit; level 12 gives u"12".
  for (char c : std::to_string(level)) level_text.push_back(static_cast<char16_t>(c));
  std::u16string line = text(company) + u"|" + level_text + u"|" + text(source) + u"|" + text(message);
  auto& rec = recording();
  std::lock_guard lock(rec.mutex);
  // A malformed call is still recorded. Only the counter marks it: pid 0, tid 0, or a timestamp
  // not 23 units long, the length of "YYYY-MM-DD hh:mm:ss:mmm".
  if (process_id == 0 || thread_id == 0 || text(timestamp).size() != 23) ++rec.malformed;
  rec.lines.push_back(std::move(line));
  return 0;
}

EMIT_EXPORT size_t EmitRecorderCount() {
  auto& rec = recording();
  std::lock_guard lock(rec.mutex);
  return rec.lines.size();
}

EMIT_EXPORT size_t EmitRecorderLine(size_t index, char16_t* buffer, size_t capacity) {
  auto& rec = recording();
  std::lock_guard lock(rec.mutex);
  if (index >= rec.lines.size()) return 0;
  const std::u16string& line = rec.lines[index];
  if (buffer != nullptr && capacity > 0) {
    // One unit is kept for the terminator. With capacity 5 and an 8-unit line, 4 units are copied
    // and 8 is returned. A null buffer or capacity 0 returns only the length.
    const size_t n = std::min(line.size(), capacity - 1);
    std::copy_n(line.data(), n, buffer);
    buffer[n] = u'\0';
  }
  return line.size();
}

EMIT_EXPORT size_t EmitRecorderMalformed() {
  auto& rec = recording();
  std::lock_guard lock(rec.mutex);
  return rec.malformed;
}
