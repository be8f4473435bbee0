#include "platform/mutex.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "thread_stamp.h"
#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

// The owner thread (see thread_stamp.h; 0 when free) and its count of
// takes. Only the owner changes the count. The record holds no pointer and
// is never handed to the C library or the kernel as a lock, so whatever
// another user of a shared root writes into it misleads waiters at worst:
// every wait still ends by its time-out, and no write goes elsewhere.
struct MutexRecord {
  std::atomic<uint64_t> owner;
  uint32_t count;
};
static_assert(sizeof(MutexRecord) <= kObjectStateBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void init_record(void* state) { new (state) MutexRecord{}; }

}  // namespace

// A Windows mutex: owned by a thread, taken again by its owner, given back
// by the owner only. A waiter that finds the owner thread ended (or its
// process) takes it over and learns so: abandoned.
class MutexState final : public WaitState {
 public:
  explicit MutexState(std::shared_ptr<ObjectStorage> storage)
      : WaitState(std::move(storage)), record_(static_cast<MutexRecord*>(this->storage().state())) {}

  Take try_take() override {
    const uint64_t self = current_thread_word();
    uint64_t owner = record_->owner.load();
    if (owner == self) {
      if (record_->count >= kMaximumTakes) {
        set_last_error(ERROR_TOO_MANY_POSTS);
        return Take::kFailed;
      }
      ++record_->count;
      return Take::kTaken;
    }
    if (owner == 0 && record_->owner.compare_exchange_strong(owner, self)) {
      record_->count = 1;
      return Take::kTaken;
    }
    // The owner's end wakes nobody: waits look again at short intervals.
    if (owner != 0 && !thread_word_running(owner) && record_->owner.compare_exchange_strong(owner, self)) {
      record_->count = 1;
      return Take::kAbandoned;
    }
    return Take::kNotYet;
  }
  bool frees_silently() const override { return true; }

  bool release() {
    if (record_->owner.load() != current_thread_word()) {
      set_last_error(ERROR_NOT_OWNER);
      return false;
    }
    if (--record_->count == 0) {
      record_->owner.store(0);
      notify();
    }
    return true;
  }

 private:
  // Takes one thread may hold at once, as many as a LONG counts.
  static constexpr uint32_t kMaximumTakes = 0x7FFFFFFF;

  MutexRecord* record_;
};

}  // namespace detail

Mutex Mutex::create(bool initially_owned) {
  auto storage = detail::ObjectStorage::create_private(detail::ObjectKind::kMutex, detail::init_record);
  if (!storage) return Mutex();
  Mutex mutex(std::make_shared<detail::MutexState>(std::move(storage)));
  if (initially_owned) mutex.wait(0);
  set_last_error(ERROR_SUCCESS);
  return mutex;
}

Mutex Mutex::create(std::string_view name, bool initially_owned) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(detail::ObjectKind::kMutex, name, 0, detail::init_record, existed);
  if (!storage) return Mutex();
  Mutex mutex(std::make_shared<detail::MutexState>(std::move(storage)));
  if (initially_owned && !existed) mutex.wait(0);
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return mutex;
}

Mutex Mutex::open(std::string_view name) {
  auto storage = detail::ObjectStorage::open_named(detail::ObjectKind::kMutex, name);
  if (!storage) return Mutex();
  set_last_error(ERROR_SUCCESS);
  return Mutex(std::make_shared<detail::MutexState>(std::move(storage)));
}

bool Mutex::release() {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return static_cast<detail::MutexState*>(state())->release();
}

}  // namespace platform
