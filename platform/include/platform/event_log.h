// The Application event log, as RegisterEventSource, ReportEvent and
// DeregisterEventSource write it: each report appends one line to
// <common application data>/EventLog/Application.log,
//   <local time "YYYY-MM-DD hh:mm:ss"> TAB <source> TAB <type> TAB <text>
// where the text is the report's strings joined by blanks, cut to 255
// characters, with control characters (line breaks, tabs) shown as blanks,
// so that one report is always one line. The category, event id, user and
// raw data are not kept. The file is created without following a link in
// its place (ERROR_ACCESS_DENIED then) and each line is one append, whole
// across threads and processes.
#pragma once

#include "platform/types.h"

inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

namespace platform {
struct EventSource;
// The longest text of one entry, in UTF-16 units.
inline constexpr size_t kMaxEventTextLength = 255;
}  // namespace platform

using HEVENTLOG = platform::EventSource*;

// A source on the local machine (`server` null); null with the last error
// ERROR_INVALID_PARAMETER for a remote server or a missing source name.
HEVENTLOG RegisterEventSourceW(const WCHAR* server, const WCHAR* source);
// Appends one entry of `type` (one of the three above, else
// ERROR_INVALID_PARAMETER); FALSE with the last error when the file cannot
// be written.
BOOL ReportEventW(HEVENTLOG log, WORD type, WORD category, DWORD event_id, const void* user_sid, WORD num_strings,
                  DWORD data_size, const WCHAR** strings, const void* raw_data);
BOOL DeregisterEventSource(HEVENTLOG log);
