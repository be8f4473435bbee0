// The state of an event, shared with threads (whose end is an event).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "wait_state.h"

namespace platform::detail {

// Lives in the storage's state bytes, which several processes may share. `signalled` changes
// atomically, while `manual_reset` is set once by the initializer.
struct EventRecord {
  std::atomic<uint32_t> signalled;
  uint32_t manual_reset;
};
static_assert(sizeof(EventRecord) <= kObjectStateBytes);

class EventState final : public WaitState {
 public:
  // `record_` points into storage that the WaitState base keeps alive, so it stays valid as long
  // as this object.
  explicit EventState(std::shared_ptr<ObjectStorage> storage)
      : WaitState(std::move(storage)), record_(static_cast<EventRecord*>(this->storage().state())) {}

  static ObjectStorage::Init initializer(bool manual_reset, bool initially_set);
  static std::shared_ptr<EventState> create_private(bool manual_reset, bool initially_set);

  Take try_take() override;
  void set();
  void reset();

 private:
  EventRecord* record_;
};

}  // namespace platform::detail
