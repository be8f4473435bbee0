/*
 * Emulates the event log by writing text lines. RegisterEventSourceW allocates an EventSource
 * holding the source name as UTF-8, and DeregisterEventSource frees it. ReportEventW appends one
 * tab-separated line per report to Application.log in the system root's event log folder: local
 * time, source, type, and the joined strings. Every failure returns FALSE with the last error set.
 */
#include "platform/event_log.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"

struct platform::EventSource {
  std::string name;  // UTF-8
};

namespace {

const char* type_name(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    // Any other type yields null, which makes ReportEventW reject the report.
    default: return nullptr;
  }
}

// One field of a line: control characters as blanks.
std::u16string one_line(std::u16string text) {
  for (char16_t& c : text) {
    // This also blanks tabs and newlines, so a field can never add a column or a line.
    if (c < u' ' || c == u'\x7f') c = u' ';
  }
  return text;
}

// The report's strings joined by blanks, cut to the entry's length without
// splitting a surrogate pair.
std::u16string entry_text(WORD count, const WCHAR** strings) {
  std::u16string text;
  for (WORD i = 0; i < count; ++i) {
    if (i > 0) text += u' ';
    // A null string adds nothing, but its separating blank is still kept.
    if (strings[i] != nullptr) text += platform::wide_view(strings[i]);
  }
  if (text.size() > platform::kMaxEventTextLength) {
    size_t cut = platform::kMaxEventTextLength;
    // If the last kept unit is a high surrogate, it is dropped as well, so the text ends one unit
    // short of the limit.
    if (text[cut - 1] >= 0xD800 && text[cut - 1] < 0xDC00) --cut;
    text.resize(cut);
  }
  return one_line(std::move(text));
}

std::string local_time_text() {
  const SYSTEMTIME t = platform::local_time();
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

}  // namespace

HEVENTLOG RegisterEventSourceW(const WCHAR* server, const WCHAR* source) {
  // Only the local log is supported: any server name is refused.
  if (server != nullptr || source == nullptr || *source == 0) {
    platform::set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    // The source name is cleaned too, because it becomes a field of every line.
    return new platform::EventSource{platform::to_utf8(one_line(std::u16string(platform::wide_view(source))))};
  } catch (...) {
    platform::set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Category, event id, user and raw data are accepted but not written.
BOOL ReportEventW(HEVENTLOG log, WORD type, WORD, DWORD, const void*, WORD num_strings, DWORD, const WCHAR** strings,
                  const void*) {
  const char* kind = type_name(type);
  if (log == nullptr || kind == nullptr || (num_strings > 0 && strings == nullptr)) {
    platform::set_last_error(log == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    const auto folder = platform::SystemRoot::event_log_dir();
    const std::string line = local_time_text() + "\t" + log->name + "\t" + kind + "\t" +
                             platform::to_utf8(entry_text(num_strings, strings)) + "\n";
    // The file is reopened for every report. Append mode places each whole line at the end, and a
    // newly created file gets mode 0640.
    platform::File file = platform::File::open(
        folder / "Application.log", platform::FileAccess::write, platform::FileCreation::open_always,
        {.follow_links = false, .append = true, .permissions = 0640, .own_output = true});
    return file && file.append(line.data(), line.size()) ? TRUE : FALSE;
  } catch (...) {
    platform::set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL DeregisterEventSource(HEVENTLOG log) {
  if (log == nullptr) {
    platform::set_last_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle must be one returned by RegisterEventSourceW.
  delete log;
  return TRUE;
}
