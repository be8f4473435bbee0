#include "platform/mutex.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

struct MutexRecord {
  pthread_mutex_t mutex;
};
static_assert(sizeof(MutexRecord) <= kObjectStateBytes);

void init_record(void* state) {
  auto* record = new (state) MutexRecord{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&record->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

timespec monotonic_deadline(DWORD timeout_ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = now.tv_nsec + static_cast<long long>(timeout_ms % 1000) * 1000000;
  return timespec{static_cast<time_t>(now.tv_sec + timeout_ms / 1000 + ns / 1000000000),
                  static_cast<long>(ns % 1000000000)};
}

}  // namespace

// A Windows mutex is a robust, recursive, process-shared pthread mutex: the
// kernel marks it when the owner thread or process ends holding it, and the
// next locker learns so from EOWNERDEAD.
class MutexState final : public WaitState {
 public:
  explicit MutexState(std::shared_ptr<ObjectStorage> storage)
      : WaitState(std::move(storage)), record_(static_cast<MutexRecord*>(this->storage().state())) {}

  Take try_take() override { return outcome(pthread_mutex_trylock(&record_->mutex)); }
  bool frees_silently() const override { return true; }

  DWORD wait_one(DWORD timeout_ms) override {
    int rc;
    if (timeout_ms == 0) {
      rc = pthread_mutex_trylock(&record_->mutex);
    } else if (timeout_ms == INFINITE) {
      rc = pthread_mutex_lock(&record_->mutex);
    } else {
      const timespec deadline = monotonic_deadline(timeout_ms);
      rc = pthread_mutex_clocklock(&record_->mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (outcome(rc)) {
      case Take::kTaken: return WAIT_OBJECT_0;
      case Take::kAbandoned: return WAIT_ABANDONED;
      case Take::kNotYet: return WAIT_TIMEOUT;
      case Take::kFailed: break;
    }
    return WAIT_FAILED;
  }

  bool release() {
    if (int rc = pthread_mutex_unlock(&record_->mutex); rc != 0) {
      set_last_error(rc == EPERM ? ERROR_NOT_OWNER : win32_error_from_errno(rc));
      return false;
    }
    storage().drop_hold();
    notify();
    return true;
  }

 private:
  Take outcome(int rc) {
    switch (rc) {
      case 0: storage().add_hold(); return Take::kTaken;
      case EOWNERDEAD:
        // The caller owns it now; mark it usable again, as Windows does.
        pthread_mutex_consistent(&record_->mutex);
        storage().add_hold();
        return Take::kAbandoned;
      case EBUSY:
      case ETIMEDOUT: return Take::kNotYet;
      case EAGAIN: set_last_error(ERROR_TOO_MANY_POSTS); return Take::kFailed;
      default: set_last_error(win32_error_from_errno(rc)); return Take::kFailed;
    }
  }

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
