// The emitter's one export, as the diagnostics sink calls it: the three
// numbers are 32-bit, the texts UTF-16; the result is ignored. Thread-safe.
#pragma once

#include <cstdint>

#define EMIT_EXPORT extern "C" __attribute__((visibility("default")))

EMIT_EXPORT int Emit(const char16_t* company, uint32_t level, uint32_t process_id, uint32_t thread_id,
                     const char16_t* timestamp, const char16_t* source, const char16_t* message);
