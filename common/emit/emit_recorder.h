// Test exports of the recording emitter: the lines it received, each as
// "company|level|source|message" (pid, tid and timestamp are checked apart).
#pragma once

#include <cstddef>

#include "emit_export.h"

// Number of lines recorded.
EMIT_EXPORT size_t EmitRecorderCount();
// Copies line `index` (terminated, cut to `capacity`); returns its full length
// in units, 0 for an index out of range.
EMIT_EXPORT size_t EmitRecorderLine(size_t index, char16_t* buffer, size_t capacity);
// Number of lines whose pid, tid or timestamp was malformed (pid 0, tid 0 or
// a timestamp not 23 units long).
EMIT_EXPORT size_t EmitRecorderMalformed();
