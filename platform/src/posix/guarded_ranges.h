// Address ranges whose faults past the end of their file are absorbed: a
// process-wide SIGBUS handler, installed with the first range, maps private
// zero pages over the range that holds the faulting address and marks it
// lost, so the access completes. Faults anywhere else go to the handler that
// was installed before. The table is fixed and lock-free, as the handler
// reads it.
#pragma once

#include <cstddef>

namespace platform::detail {

// Guards [begin, begin + length); the slot to pass below, or -1 when every
// slot is taken.
int guard_range(void* begin, size_t length);
// Whether a fault has replaced the slot's range with zero pages.
bool guarded_range_lost(int slot);
// Frees the slot; call it before the range is unmapped.
void unguard_range(int slot);

}  // namespace platform::detail
