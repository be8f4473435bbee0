#include "platform/semaphore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <thread>

#include "platform/process.h"
#include "thread_stamp.h"
#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

// One process's counts of a tracked semaphore; a slot with no counts is free.
struct Holder {
  uint32_t pid;
  uint32_t counts;
  uint64_t start;
};

struct SemaphoreRecord {
  // Untracked: the free counts.
  std::atomic<LONG> count;
  LONG maximum;
  uint32_t tracked;
  // Tracked, under `guard`: the counts no process holds and no wait may
  // take (those the creator kept back); the free counts are the maximum
  // less these and the holders' counts. Every change is one write, so a
  // process that dies inside the guard leaves the record consistent.
  LONG unheld;
  // The thread that holds the record for one operation (thread_stamp.h; 0
  // when none): a word, not a library lock, since other users of a shared
  // root may write the record.
  std::atomic<uint64_t> guard;
  Holder holders[kMaximumTrackedCount];
};
static_assert(sizeof(SemaphoreRecord) <= kObjectStateBytes);
static_assert(std::atomic<LONG>::is_always_lock_free);

ObjectStorage::Init initializer(LONG initial, LONG maximum, SemaphoreHolders holders) {
  return [=](void* state) {
    auto* record = new (state) SemaphoreRecord{};
    record->count.store(initial);
    record->maximum = maximum;
    if (holders != SemaphoreHolders::tracked) return;
    record->tracked = 1;
    record->unheld = maximum - initial;
  };
}

bool counts_valid(LONG initial, LONG maximum, SemaphoreHolders holders = SemaphoreHolders::untracked) {
  const bool within = holders != SemaphoreHolders::tracked || maximum <= kMaximumTrackedCount;
  if (maximum > 0 && within && initial >= 0 && initial <= maximum) return true;
  set_last_error(ERROR_INVALID_PARAMETER);
  return false;
}

// How long a release waits for the guard of a tracked record. In a shared
// root another user may hold the guard as long as they like; a take does
// not wait for it at all.
constexpr std::chrono::milliseconds kGuardWait{1000};
constexpr std::chrono::milliseconds kGuardRecheck{10};

// The guard of a tracked record, held for one operation and taken within
// `wait` (ERROR_TIMEOUT otherwise), looking again at short intervals. A
// thread that ended holding it left the record as its last single write
// made it, so the next one takes the guard over.
class RecordGuard {
 public:
  RecordGuard(std::atomic<uint64_t>& word, std::chrono::milliseconds wait) : word_(word) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    while (!(locked_ = try_lock())) {
      if (std::chrono::steady_clock::now() >= deadline) {
        set_last_error(ERROR_TIMEOUT);
        return;
      }
      std::this_thread::sleep_for(std::min(pause, wait));
      pause = std::min(pause * 2, kGuardRecheck);
    }
  }
  ~RecordGuard() {
    if (locked_) word_.store(0);
  }
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;
  bool locked() const { return locked_; }

 private:
  bool try_lock() {
    const uint64_t self = current_thread_word();
    uint64_t holder = 0;
    if (word_.compare_exchange_strong(holder, self)) return true;
    return holder != self && !thread_word_running(holder) && word_.compare_exchange_strong(holder, self);
  }

  std::atomic<uint64_t>& word_;
  bool locked_ = false;
};

bool is_process(const Holder& holder, const ProcessStamp& process) {
  return holder.counts > 0 && holder.pid == process.pid && holder.start == process.start;
}

}  // namespace

class SemaphoreState final : public WaitState {
 public:
  explicit SemaphoreState(std::shared_ptr<ObjectStorage> storage)
      : WaitState(std::move(storage)), record_(static_cast<SemaphoreRecord*>(this->storage().state())) {}

  // A holder that dies gives its counts back without a release: waits look
  // again at short intervals.
  bool frees_silently() const override { return record_->tracked != 0; }

  Take try_take() override {
    if (record_->tracked) return take_tracked();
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
    if (record_->tracked) return release_tracked(add, previous);
    LONG count = record_->count.load();
    do {
      if (int64_t{count} + add > record_->maximum) {
        set_last_error(ERROR_TOO_MANY_POSTS);
        return false;
      }
    } while (!record_->count.compare_exchange_weak(count, count + add));
    if (previous) *previous = count;
    notify();
    return true;
  }

 private:
  // In 64 bits: the record is shared, and another user of a shared root may
  // have written any values into it.
  int64_t free_counts() const {
    int64_t held = 0;
    for (const Holder& holder : record_->holders) held += holder.counts;
    return int64_t{record_->maximum} - record_->unheld - held;
  }

  Take take_tracked() {
    // A guard held by another process is a count not free yet.
    RecordGuard guard(record_->guard, std::chrono::milliseconds(0));
    if (!guard.locked()) return last_error() == ERROR_TIMEOUT ? Take::kNotYet : Take::kFailed;
    if (free_counts() <= 0) {
      // Counts of holders that ended come back.
      for (Holder& holder : record_->holders) {
        if (holder.counts > 0 && !process_running(ProcessStamp{holder.pid, holder.start})) holder.counts = 0;
      }
      if (free_counts() <= 0) return Take::kNotYet;
    }
    const ProcessStamp self = current_process_stamp();
    Holder* slot = std::find_if(std::begin(record_->holders), std::end(record_->holders),
                                [&](const Holder& h) { return is_process(h, self); });
    if (slot == std::end(record_->holders)) {
      // With a count free, fewer processes than the maximum hold counts.
      slot = std::find_if(std::begin(record_->holders), std::end(record_->holders),
                          [](const Holder& h) { return h.counts == 0; });
      if (slot == std::end(record_->holders)) return Take::kNotYet;
      slot->pid = self.pid;
      slot->start = self.start;
    }
    ++slot->counts;
    return Take::kTaken;
  }

  bool release_tracked(LONG add, LONG* previous) {
    RecordGuard guard(record_->guard, kGuardWait);
    if (!guard.locked()) return false;
    const ProcessStamp self = current_process_stamp();
    Holder* slot = std::find_if(std::begin(record_->holders), std::end(record_->holders),
                                [&](const Holder& h) { return is_process(h, self); });
    const LONG own = slot != std::end(record_->holders) ? static_cast<LONG>(std::min<int64_t>(add, slot->counts)) : 0;
    if (add - own > record_->unheld) {
      set_last_error(ERROR_TOO_MANY_POSTS);
      return false;
    }
    if (previous) *previous = static_cast<LONG>(std::clamp<int64_t>(free_counts(), 0, LONG_MAX));
    if (own > 0) slot->counts -= static_cast<uint32_t>(own);
    if (add > own) record_->unheld -= add - own;
    notify();
    return true;
  }

  SemaphoreRecord* record_;
};

}  // namespace detail

Semaphore Semaphore::create(LONG initial, LONG maximum) {
  if (!detail::counts_valid(initial, maximum)) return Semaphore();
  auto storage = detail::ObjectStorage::create_private(
      detail::ObjectKind::kSemaphore, detail::initializer(initial, maximum, SemaphoreHolders::untracked));
  if (!storage) return Semaphore();
  set_last_error(ERROR_SUCCESS);
  return Semaphore(std::make_shared<detail::SemaphoreState>(std::move(storage)));
}

Semaphore Semaphore::create(std::string_view name, LONG initial, LONG maximum, SemaphoreHolders holders) {
  if (!detail::counts_valid(initial, maximum, holders)) return Semaphore();
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(detail::ObjectKind::kSemaphore, name, 0,
                                                     detail::initializer(initial, maximum, holders), existed);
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
