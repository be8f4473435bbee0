// Who made the call that the current thread is running: the process, user
// and group of the caller, for an object's owner checks.
//
// A call from another process runs with the identity its connection took
// from the socket's peer credentials. A call within the process (or code
// that runs outside any call) sees the own process. A test can stand in for
// another caller with a scoped identity.
#pragma once

#include "platform/types.h"

namespace platform {

struct CallerIdentity {
  DWORD process_id = 0;
  DWORD user_id = 0;
  DWORD group_id = 0;

  friend bool operator==(const CallerIdentity&, const CallerIdentity&) = default;
};

// The identity of the caller whose call this thread runs.
CallerIdentity caller_identity();
// The identity of this process.
CallerIdentity own_identity();

// Makes caller_identity() answer `caller` on this thread until it goes;
// scopes nest, the inner one wins.
class ScopedCallerIdentity {
 public:
  explicit ScopedCallerIdentity(const CallerIdentity& caller);
  ~ScopedCallerIdentity();
  ScopedCallerIdentity(const ScopedCallerIdentity&) = delete;
  ScopedCallerIdentity& operator=(const ScopedCallerIdentity&) = delete;

 private:
  const CallerIdentity* previous_;
  CallerIdentity caller_;
};

}  // namespace platform
