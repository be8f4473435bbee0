/*
 * Tracks, per thread, the identity that calls are treated as coming from. ScopedCallerIdentity
 * installs one for its lifetime and restores the previous one on destruction, so scopes nest.
 * Without one, caller_identity gives the process's own ids.
 */
#include "platform/caller_identity.h"

#include <unistd.h>

#include "platform/process.h"

namespace platform {
namespace {

thread_local const CallerIdentity* t_caller = nullptr;

}  // namespace

CallerIdentity own_identity() {
  return {current_process_id(), static_cast<DWORD>(::getuid()), static_cast<DWORD>(::getgid())};
}

CallerIdentity caller_identity() { return t_caller ? *t_caller : own_identity(); }

ScopedCallerIdentity::ScopedCallerIdentity(const CallerIdentity& caller) : previous_(t_caller), caller_(caller) {
  // The pointer refers to this object's own copy, so scopes must end on the same thread, in
  // reverse order.
  t_caller = &caller_;
}

ScopedCallerIdentity::~ScopedCallerIdentity() { t_caller = previous_; }

}  // namespace platform
