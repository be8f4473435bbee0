// Log lines of a class that carries the log-client set: each level is
// written only when its bit is on in the feature's flag word (the data
// lines: in the data feature's) and a log object runs. A function trace
// writes "<name> Entered." and, at its end, the exit line (with the HRESULT
// when one is registered); its parameter line goes to the data feature.
// Pointers in "0x%08X" parameters show their low 32 bits.
#pragma once

#include <cstdint>

#include "common/func_trace.h"
#include "common/log_client.h"

namespace common {

inline bool LevelOn(CLogClientSet& log, unsigned long level) {
  return (log._getFeatureFlag() & level) && log.GetLogObject();
}

template <class... Args>
void LogError(CLogClientSet& log, const char16_t* format, Args... args) {
  if (LevelOn(log, LogEntryError)) log._LogFmtError(format, args...);
}
template <class... Args>
void LogWarn(CLogClientSet& log, const char16_t* format, Args... args) {
  if (LevelOn(log, LogEntryWarning)) log._LogFmtWarn(format, args...);
}
template <class... Args>
void LogInfo(CLogClientSet& log, const char16_t* format, Args... args) {
  if (LevelOn(log, LogEntryInfo)) log._LogFmtInfo(format, args...);
}
template <class... Args>
void LogDataInfo(CLogClientSet& log, const char16_t* format, Args... args) {
  if ((log._getDataFlag() & LogEntryInfo) && log.GetLogObject()) log._LogDataFmtInfo(format, args...);
}

// Starts the trace of `function` into `trace` when the feature or the data
// feature traces; false when it does not.
inline bool StartTrace(CFuncTraceHolder& trace, CLogClientSet& log, const char16_t* function) {
  if (!((log._getFeatureFlag() | log._getDataFlag()) & LogEntryInfo) || !log.GetLogObject()) return false;
  trace.Reset(new CFuncTrace(function, log.GetLogObject(), &log.GetFeatureName(), log.FeatureFlagAddress(),
                             &log.GetDataFeatureName(), log.DataFlagAddress()));
  return true;
}

// The same, with `result` read when the trace ends and the parameter line
// written from `format` and `args`.
template <class... Args>
void StartTrace(CFuncTraceHolder& trace, CLogClientSet& log, const char16_t* function, const HRESULT* result,
                const char16_t* format, Args... args) {
  if (!StartTrace(trace, log, function)) return;
  if (log._getDataFlag() & LogEntryInfo) {
    trace->SetReturnHRESULT(result, format, args...);
  } else {
    trace->SetReturnHRESULT(result, nullptr);
  }
}

// The low 32 bits of a pointer, as a "0x%08X" parameter shows it.
inline unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

// A text parameter: "NULL" for a null string.
inline const char16_t* TextOrNull(const char16_t* text) { return text ? text : u"NULL"; }

}  // namespace common
