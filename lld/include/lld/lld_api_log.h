// The log client of the library's exports ("MK900 LLD API"), under which
// its entry points are traced (function_trace.h).
#pragma once

#include <cstdint>

#include "common/log_client.h"
#include "platform/types.h"

namespace lld {

CLogClientSet& ApiLog();

// A pointer as the "0x%X" trace lines print it: its low 32 bits.
inline unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace lld
