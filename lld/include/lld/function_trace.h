// The function trace of the library's operations (common/func_trace.h):
// "<name> Entered." when the operation starts, an argument line on the data
// feature, and "<name> Exited" with the result on every way out. A trace is
// made only while the log client's trace bit is on and a log object runs;
// otherwise an operation pays two flag reads.
//
//   DWORD CThing::Operation(int value) {
//     return Traced(*this, u"Operation", [&]() -> DWORD { ... });
//   }
//
// An operation with an argument line or output parameters starts its trace
// itself, its result variable declared before the holder:
//
//   DWORD result = 0;
//   CFuncTraceHolder trace;
//   StartTrace(trace, *this, u"Operation", &result, u"value = %d", value);
#pragma once

#include <cstddef>
#include <type_traits>

#include "common/func_trace.h"
#include "common/log_client.h"
#include "platform/types.h"

namespace lld {

namespace trace_detail {

// The result the exit line shows, with the argument line when `format` is
// not null; with no result only the argument line.
template <class... Args>
void Register(CFuncTrace& trace, const DWORD* result, const char16_t* format, Args... args) {
  trace.SetReturnDWORD(result, format, args...);
}
template <class... Args>
void Register(CFuncTrace& trace, const bool* result, const char16_t* format, Args... args) {
  trace.SetReturnBool(result, format, args...);
}
template <class... Args>
void Register(CFuncTrace& trace, std::nullptr_t, const char16_t* format, Args... args) {
  if (format) trace.LogMessage(format, args...);
}

}  // namespace trace_detail

// Starts the trace of `function` under `log` into `trace` when the trace is
// on. `result` (a DWORD or bool variable, or nullptr) is read when the
// trace ends; `format` and `args` form the argument line.
template <class Result, class... Args>
void StartTrace(CFuncTraceHolder& trace, CLogClientSet& log, const char16_t* function, Result result,
                const char16_t* format = nullptr, Args... args) {
  if (!((log._getFeatureFlag() | log._getDataFlag()) & LogEntryInfo) || !log.GetLogObject()) return;
  trace.Reset(new CFuncTrace(function, log.GetLogObject(), &log.GetFeatureName(), log.FeatureFlagAddress(),
                             &log.GetDataFeatureName(), log.DataFlagAddress()));
  if (log._getDataFlag() & LogEntryInfo) {
    trace_detail::Register(*trace.get(), result, format, args...);
  } else {
    trace_detail::Register(*trace.get(), result, nullptr);
  }
}

// Runs `body` under the trace of `function` and returns what it returns; a
// DWORD or bool result is shown on the exit line.
template <class Body>
auto Traced(CLogClientSet& log, const char16_t* function, Body&& body) -> decltype(body()) {
  using Result = decltype(body());
  if constexpr (std::is_same_v<Result, DWORD> || std::is_same_v<Result, bool>) {
    Result result{};
    CFuncTraceHolder trace;  // ends before `result`, which its exit line reads
    StartTrace(trace, log, function, &result);
    result = body();
    return result;
  } else {
    CFuncTraceHolder trace;
    StartTrace(trace, log, function, nullptr);
    return body();
  }
}

}  // namespace lld
