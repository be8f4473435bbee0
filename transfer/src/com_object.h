// Reference counting and the library's count of live objects and server
// locks, which DllCanUnloadNow reads.
#pragma once

#include <atomic>

#include "platform/com_interfaces.h"

namespace mk900transfer {

// Objects and class-factory locks alive in the library.
std::atomic<long>& live_objects();

// The IUnknown counting of one object, which it ends with `delete` on its
// last Release.
class RefCounted {
 public:
  RefCounted() { ++live_objects(); }
  virtual ~RefCounted() { --live_objects(); }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  ULONG add_ref() { return ++references_; }
  ULONG release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace mk900transfer

// IUnknown's counting for a class derived from RefCounted.
#define MK900_TRANSFER_REFCOUNT                 \
  ULONG AddRef() override { return add_ref(); } \
  ULONG Release() override { return release(); }
