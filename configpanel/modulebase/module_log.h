// The module's log lines: each level is written only when its bit is on in
// the feature's flag word (the data lines: in the data feature's) and a log
// object runs. Pointers in "0x%08X" parameters show their low 32 bits.
#pragma once

#include <cstdint>

#include "common/func_trace.h"
#include "common/log_client.h"

namespace modulebase {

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

// Starts the trace of `function` into `trace` when the feature or the data
// feature traces.
inline bool StartTrace(CFuncTraceHolder& trace, CLogClientSet& log, const char16_t* function) {
  if (!((log._getFeatureFlag() | log._getDataFlag()) & LogEntryInfo) || !log.GetLogObject()) return false;
  trace.Reset(new CFuncTrace(function, log.GetLogObject(), &log.GetFeatureName(), log.FeatureFlagAddress(),
                             &log.GetDataFeatureName(), log.DataFlagAddress()));
  return true;
}

inline bool DataTraceOn(CLogClientSet& log) { return (log._getDataFlag() & LogEntryInfo) != 0; }

inline unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace modulebase
