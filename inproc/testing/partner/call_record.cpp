/*
 * Appends one tab-separated line per call to a per-instance record file. Each line holds the face,
 * the operation, the control word or "-", the escaped input and the result. The line is built
 * before the lock, and only the append is serialised.
 */
#include "call_record.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "feeder_partner_ids.h"
#include "platform/wide_string.h"

namespace feeder_partner {

namespace {

// Always eight hex digits after "0x"; for example, 0x1F gives "0x0000001F".
std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The backslash is doubled first, so the \t, \r and \n escapes stay unambiguous and one call never
// spans two lines or adds a column.
std::string escaped(std::u16string_view input) {
  std::string text;
  for (const char c : platform::to_utf8(input)) {
    switch (c) {
      case '\\': text += "\\\\"; break;
      case '\t': text += "\\t"; break;
      case '\r': text += "\\r"; break;
      case '\n': text += "\\n"; break;
      default: text += c;
    }
  }
  return text;
}

}  // namespace

void record_call(std::string_view instance, std::string_view face, std::string_view operation, std::optional<LONG> code,
                 std::u16string_view input, HRESULT result) {
  // Calls may come from several threads; each line is written whole.
  static std::mutex mutex;
  const std::string line = std::string(face) + '\t' + std::string(operation) + '\t' +
                           (code ? hex(static_cast<DWORD>(*code)) : std::string("-")) + '\t' + escaped(input) + '\t' +
                           hex(static_cast<DWORD>(result)) + '\n';
  const std::lock_guard lock(mutex);
  // The file is opened in append mode and closed for each call, so every line reaches the file
  // before the lock is released.
  std::ofstream(record_file(instance), std::ios::app) << line;
}

}  // namespace feeder_partner
