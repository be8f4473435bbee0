#include "platform/semaphore.h"

#include <atomic>
#include <new>

#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

struct SemaphoreRecord {
  std::atomic<LONG> count;
  LONG maximum;
};
static_assert(sizeof(SemaphoreRecord) <= kObjectStateBytes);
static_assert(std::atomic<LONG>::is_always_lock_free);

ObjectStorage::Init initializer(LONG initial, LONG maximum) {
  return [=](void* state) {
    auto* record = new (state) SemaphoreRecord{};
    record->count.store(initial);
    record->maximum = maximum;
  };
}

bool counts_valid(LONG initial, LONG maximum) {
  if (maximum > 0 && initial >= 0 && initial <= maximum) return true;
  set_last_error(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

class SemaphoreState final : public WaitState {
 public:
  explicit SemaphoreState(std::shared_ptr<ObjectStorage> storage)
      : WaitState(std::move(storage)), record_(static_cast<SemaphoreRecord*>(this->storage().state())) {}

  Take try_take() override {
    LONG count = record_->count.load();
    while (count > 0) {
      if (record_->count.compare_exchange_weak(count, count - 1)) return Take::kTaken;
    }
    return Take::kNotYet;
  }

  bool release(LONG add, LONG* previous) {
    if (add <= 0) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return false;
    }
    LONG count = record_->count.load();
    do {
      if (count > record_->maximum - add) {
        set_last_error(ERROR_TOO_MANY_POSTS);
        return false;
      }
    } while (!record_->count.compare_exchange_weak(count, count + add));
    if (previous) *previous = count;
    notify();
    return true;
  }

 private:
  SemaphoreRecord* record_;
};

}  // namespace detail

Semaphore Semaphore::create(LONG initial, LONG maximum) {
  if (!detail::counts_valid(initial, maximum)) return Semaphore();
  auto storage =
      detail::ObjectStorage::create_private(detail::ObjectKind::kSemaphore, detail::initializer(initial, maximum));
  if (!storage) return Semaphore();
  set_last_error(ERROR_SUCCESS);
  return Semaphore(std::make_shared<detail::SemaphoreState>(std::move(storage)));
}

Semaphore Semaphore::create(std::string_view name, LONG initial, LONG maximum) {
  if (!detail::counts_valid(initial, maximum)) return Semaphore();
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(detail::ObjectKind::kSemaphore, name, 0,
                                                     detail::initializer(initial, maximum), existed);
  if (!storage) return Semaphore();
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return Semaphore(std::make_shared<detail::SemaphoreState>(std::move(storage)));
}

Semaphore Semaphore::open(std::string_view name) {
  auto storage = detail::ObjectStorage::open_named(detail::ObjectKind::kSemaphore, name);
  if (!storage) return Semaphore();
  set_last_error(ERROR_SUCCESS);
  return Semaphore(std::make_shared<detail::SemaphoreState>(std::move(storage)));
}

bool Semaphore::release(LONG count, LONG* previous) {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return static_cast<detail::SemaphoreState*>(state())->release(count, previous);
}

}  // namespace platform
