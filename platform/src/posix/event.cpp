#include "platform/event.h"

#include <new>

#include "event_state.h"

namespace platform {
namespace detail {

ObjectStorage::Init EventState::initializer(bool manual_reset, bool initially_set) {
  return [=](void* state) {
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
  if (record_->manual_reset) return record_->signalled.load() ? Take::kTaken : Take::kNotYet;
  uint32_t expected = 1;
  return record_->signalled.compare_exchange_strong(expected, 0) ? Take::kTaken : Take::kNotYet;
}

void EventState::set() {
  record_->signalled.store(1);
  notify();
}

void EventState::reset() { record_->signalled.store(0); }

}  // namespace detail

namespace {
detail::EventState* event_state(detail::WaitState* state) { return static_cast<detail::EventState*>(state); }
}  // namespace

Event Event::create(bool manual_reset, bool initially_set) {
  auto state = detail::EventState::create_private(manual_reset, initially_set);
  if (state) set_last_error(ERROR_SUCCESS);
  return state ? Event(std::move(state)) : Event();
}

Event Event::create(std::string_view name, bool manual_reset, bool initially_set) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(
      detail::ObjectKind::kEvent, name, 0, detail::EventState::initializer(manual_reset, initially_set), existed);
  if (!storage) return Event();
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return Event(std::make_shared<detail::EventState>(std::move(storage)));
}

Event Event::open(std::string_view name) {
  auto storage = detail::ObjectStorage::open_named(detail::ObjectKind::kEvent, name);
  if (!storage) return Event();
  set_last_error(ERROR_SUCCESS);
  return Event(std::make_shared<detail::EventState>(std::move(storage)));
}

bool Event::set() {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  event_state(state())->set();
  return true;
}

Event Event::duplicate() const { return Event(shared_state()); }

bool Event::reset() {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  event_state(state())->reset();
  return true;
}

}  // namespace platform
