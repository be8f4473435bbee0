// Formatted log lines of the library's classes. The log client's Fmt methods
// test no flag; these write a line only while `log`'s feature has the level's
// bit on and a log object runs, so a disabled level costs one flag read.
//
//   LogError(*this, u"Read failed because m_ulStatus is %d", status);
#pragma once

#include "common/log_client.h"

namespace lld {

namespace log_detail {

inline bool LevelOn(CLogClientSet& log, LogEntryClass level) {
  return (log._getFeatureFlag() & level) && log.GetLogObject() != nullptr;
}

}  // namespace log_detail

template <class... Args>
void LogError(CLogClientSet& log, const char16_t* format, Args... args) {
  if (log_detail::LevelOn(log, LogEntryError)) log._LogFmtError(format, args...);
}

template <class... Args>
void LogInfo(CLogClientSet& log, const char16_t* format, Args... args) {
  if (log_detail::LevelOn(log, LogEntryInfo)) log._LogFmtInfo(format, args...);
}

}  // namespace lld
