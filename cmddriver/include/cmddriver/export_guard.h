// The command driver's C boundary: nothing thrown inside the library leaves
// it. Every export and every thread the driver starts runs its body under
// `guarded`, which turns an exception into the driver's last error and the
// body's "failed" value (0, FALSE or a null pointer):
//  - std::bad_alloc: kErrNoMemory, as the operations report a failed
//    allocation themselves;
//  - anything else: kErrResource and a level-0 line naming the place and the
//    exception. What escapes an operation is the standard library failing to
//    make a thread, lock or file, or a fault; callers already know 250 as
//    "could not make a resource", where a new number would be unknown to them.
// The guard takes no lock and writes only the atomic last error, so it may run
// beside a blocked read (DoCancel, StopScan).
#pragma once

#include <cstdint>
#include <new>

#include "cmddriver/driver_state.h"

namespace cmddriver {

// Inside a handler: sets kErrResource and logs "`where`. ** exception: <what> **".
void report_escaped_exception(const char* where) noexcept;

template <class Body>
auto guarded(const char* where, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    gErrorCode = kErrNoMemory;
  } catch (...) {
    report_escaped_exception(where);
  }
  return {};
}

// A caller's buffer given with its size: a null buffer with a non-zero size
// is refused with kErrBadValue before anything reads or writes it.
inline bool buffer_given(const void* buffer, uint64_t size) {
  if (buffer != nullptr || size == 0) return true;
  gErrorCode = kErrBadValue;
  return false;
}

// A caller's record that the operation reads or fills (a structure, a value
// it hands back, a name): a null pointer is refused with kErrBadValue before
// anything reads or writes it, whichever family's object runs the operation.
inline bool record_given(const void* record) { return buffer_given(record, 1); }

}  // namespace cmddriver
