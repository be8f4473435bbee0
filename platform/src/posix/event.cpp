/*
 * Events whose state lives in an ObjectStorage record that may be private or shared by name.
 * `initializer` builds the EventRecord in the storage's state bytes, and EventState reads and
 * changes that record for waits. The Event factories all route their storage through
 * `named_state`, which also sets the last error. `set` and `reset` first pass through
 * `changeable`, which rejects invalid or read-only events.
 */
#include "platform/event.h"

#include <new>

#include "event_state.h"

namespace platform {
namespace detail {

ObjectStorage::Init EventState::initializer(bool manual_reset, bool initially_set) {
  // Captures by value because the Init runs later, inside the storage call, after these parameters
  // are gone.
  return [=](void* state) {
    // Placement-new into the storage's state bytes. event_state.h asserts that the record fits in
    // them.
    auto* record = new (state) EventRecord{};
    record->manual_reset = manual_reset ? 1 : 0;
    record->signalled.store(initially_set ? 1 : 0);
  };
}

std::shared_ptr<EventState> EventState::create_private(bool manual_reset, bool initially_set) {
  auto storage = ObjectStorage::create_private(ObjectKind::kEvent, initializer(manual_reset, initially_set));
  return storage ? std::make_shared<EventState>(std::move(storage)) : nullptr;
}

WaitState::Take EventState::try_take() {
  // A manual-reset take only reads the flag, so it works even on read-only storage.
  if (record_->manual_reset) return record_->signalled.load() ? Take::kTaken : Take::kNotYet;
  // Taking an auto-reset event resets it: not where the state is read-only.
  if (!storage().writable()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return Take::kFailed;
  }
  // Only one concurrent taker can swap 1 to 0. The others get kNotYet and keep waiting.
  uint32_t expected = 1;
  return record_->signalled.compare_exchange_strong(expected, 0) ? Take::kTaken : Take::kNotYet;
}

void EventState::set() {
  // The flag is stored before notifying, so woken waiters find it set when they retry their take.
  record_->signalled.store(1);
  notify();
}

// Nothing is notified, since clearing the flag cannot complete any wait.
void EventState::reset() { record_->signalled.store(0); }

}  // namespace detail

namespace {
// Valid only for the state of an Event, which is always an EventState.
detail::EventState* event_state(detail::WaitState* state) { return static_cast<detail::EventState*>(state); }
}  // namespace

Event Event::create(bool manual_reset, bool initially_set) {
  auto state = detail::EventState::create_private(manual_reset, initially_set);
  // On failure the last error is whatever `create_private` left.
  if (state) set_last_error(ERROR_SUCCESS);
  return state ? Event(std::move(state)) : Event();
}

namespace {

// The state over `storage`, with the last error telling whether the named
// object existed; null when `storage` is (its error set).
std::shared_ptr<detail::EventState> named_state(std::shared_ptr<detail::ObjectStorage> storage, bool existed) {
  if (!storage) return nullptr;
  // Reports ERROR_ALREADY_EXISTS even on success, so callers can tell an opened object from a new
  // one.
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return std::make_shared<detail::EventState>(std::move(storage));
}

// The state of a valid event that this process may change; null with the
// last error set otherwise.
detail::EventState* changeable(detail::WaitState* state) {
  if (state == nullptr) {
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!state->storage().writable()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return event_state(state);
}

}  // namespace

Event Event::create(std::string_view name, bool manual_reset, bool initially_set) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(
      detail::ObjectKind::kEvent, name, 0, detail::EventState::initializer(manual_reset, initially_set), existed);
  auto state = named_state(std::move(storage), existed);
  return state ? Event(std::move(state)) : Event();
}

Event Event::create_exclusive(std::string_view name, bool manual_reset, bool initially_set, uint32_t partner) {
  auto storage = detail::ObjectStorage::create_exclusive(detail::ObjectKind::kEvent, name, 0, partner,
                                                         detail::EventState::initializer(manual_reset, initially_set));
  // An exclusive create always makes a new object, so it reports plain success.
  auto state = named_state(std::move(storage), false);
  return state ? Event(std::move(state)) : Event();
}

Event Event::open(std::string_view name) {
  // Opening never reports ERROR_ALREADY_EXISTS, even though the object exists.
  auto state = named_state(detail::ObjectStorage::open_named(detail::ObjectKind::kEvent, name), false);
  return state ? Event(std::move(state)) : Event();
}

Event Event::create_protected(std::string_view name, bool manual_reset, bool initially_set) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_protected(
      detail::ObjectKind::kEvent, name, detail::EventState::initializer(manual_reset, initially_set), existed);
  auto state = named_state(std::move(storage), existed);
  return state ? Event(std::move(state)) : Event();
}

Event Event::create_protected_in_turn(std::string_view name, bool manual_reset, bool initially_set) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_protected_in_turn(
      detail::ObjectKind::kEvent, name, detail::EventState::initializer(manual_reset, initially_set), existed);
  auto state = named_state(std::move(storage), existed);
  return state ? Event(std::move(state)) : Event();
}

Event Event::open_protected(std::string_view name) {
  auto state = named_state(detail::ObjectStorage::open_protected(detail::ObjectKind::kEvent, name), false);
  return state ? Event(std::move(state)) : Event();
}

bool Event::set() {
  // An invalid Event passes null, so the error is ERROR_INVALID_HANDLE rather than access denied.
  detail::EventState* event = changeable(valid() ? state() : nullptr);
  if (event) event->set();
  return event != nullptr;
}

// The copy shares the same state, so setting either one is seen through both.
Event Event::duplicate() const { return Event(shared_state()); }

bool Event::reset() {
  detail::EventState* event = changeable(valid() ? state() : nullptr);
  if (event) event->reset();
  return event != nullptr;
}

}  // namespace platform
