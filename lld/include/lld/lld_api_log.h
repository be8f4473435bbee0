// The log client of the library's exports ("MK900 LLD API") and the function
// trace of its entry points.
#pragma once

#include <cstdint>

#include "common/func_trace.h"
#include "common/log_client.h"
#include "platform/types.h"

namespace lld {

CLogClientSet& ApiLog();

// A pointer as the "0x%X" trace lines print it: its low 32 bits.
inline unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

// Starts the trace of `function` under the API log client when its
// information level is on; the exit line shows *result. The argument line
// (`format` and the arguments) goes to the data feature.
template <class... Args>
void TraceApiCall(CFuncTraceHolder& trace, const char16_t* function, const DWORD* result, const char16_t* format,
                  Args... args) {
  CLogClientSet& log = ApiLog();
  if (!((log._getFeatureFlag() | log._getDataFlag()) & LogEntryInfo) || !log.GetLogObject()) return;
  trace.Reset(new CFuncTrace(function, log.GetLogObject(), &log.GetFeatureName(), log.FeatureFlagAddress(),
                             &log.GetDataFeatureName(), log.DataFlagAddress()));
  if (log._getDataFlag() & LogEntryInfo) {
    trace->SetReturnDWORD(result, format, args...);
  } else {
    trace->SetReturnDWORD(result, nullptr);
  }
}

}  // namespace lld
