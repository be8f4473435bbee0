// What the COM runtime tells the calling thread's message queue when the
// thread becomes, or stops being, a single-threaded apartment.
#pragma once

namespace platform::detail {

// Creates the thread's queue when it has none and lets it take calls.
void begin_apartment();
// Stops the queue taking calls and drops the calls still queued.
void end_apartment();
// Whether the calling thread is a single-threaded apartment (com.cpp).
bool in_single_threaded_apartment();

}  // namespace platform::detail
