#include "platform/mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>

#include "claim_lock.h"
#include "errno_error.h"
#include "thread_stamp.h"
#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

// The state a named mutex shares with every process of the root: its owner
// thread (thread_stamp.h; 0 when free). The record holds no pointer and is
// never handed to the C library or the kernel as a lock, and another user of
// a shared root may write anything into it: the word is believed only while
// the owner's process vouches for it (claim_lock.h), so a word that user
// wrote lasts no longer than their processes.
struct MutexRecord {
  std::atomic<uint64_t> owner;
};
static_assert(sizeof(MutexRecord) <= kObjectStateBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void init_record(void* state) { new (state) MutexRecord{}; }

// Takes one thread may hold at once, as many as a LONG counts.
constexpr uint32_t kMaximumTakes = 0x7FFFFFFF;

}  // namespace

// A Windows mutex: owned by a thread, taken again by its owner, given back
// by the owner only. A waiter that finds the owner thread ended (or its
// process) takes it over and learns so: abandoned.
//
// Which thread of this process owns it, and how often, is this process's
// own record, which no other process can write. A named mutex adds the
// shared word, which tells other processes the owner, and the lock on that
// word's byte, which vouches for it. One state per process serves every
// handle of a named mutex, so that ownership goes with the thread whatever
// handle it uses.
class MutexState final : public WaitState {
 public:
  MutexState(std::shared_ptr<ObjectStorage> storage, UniqueFd description);
  ~MutexState() override;

  Take try_take() override;
  // The owner's end wakes nobody: waits look again at short intervals.
  bool frees_silently() const override { return true; }
  bool release();

 private:
  // With this process's record claimed by the calling thread `self`: the
  // shared word. `ended` is the thread of this process that the record
  // named as owner when it ended (0 for none).
  Take take_shared(uint64_t self, uint64_t ended);
  // In a forked child: its threads own nothing, and it locks through a
  // description of its own, the inherited one being its parent's too.
  void adopt_after_fork();

  // The shared record of a named mutex; null for an unnamed one.
  MutexRecord* shared_;
  // The fork generation of the process this record and description belong
  // to (thread_stamp.h), made again by the first call in a forked child.
  std::atomic<uint32_t> made_at_;
  std::mutex adopting_;
  // A named mutex's file as this process locks it.
  UniqueFd description_;
  // This process's record: the owner thread (0 when none of its threads
  // owns it) and its count of takes, which only the owner changes.
  std::atomic<uint64_t> owner_{0};
  uint32_t count_ = 0;
};

namespace {

// The state of each named mutex this process holds, by its storage.
struct NamedMutexes {
  std::mutex mutex;
  std::map<const ObjectStorage*, std::weak_ptr<MutexState>> states;
};

NamedMutexes& named_mutexes() {
  // Never destroyed: handles may outlive static destruction.
  static NamedMutexes* states = new NamedMutexes;
  return *states;
}

}  // namespace

MutexState::MutexState(std::shared_ptr<ObjectStorage> storage, UniqueFd description)
    : WaitState(std::move(storage)),
      shared_(this->storage().named() ? static_cast<MutexRecord*>(this->storage().state()) : nullptr),
      made_at_(fork_generation()),
      description_(std::move(description)) {}

MutexState::~MutexState() {
  if (shared_ == nullptr) return;
  NamedMutexes& named = named_mutexes();
  std::lock_guard lock(named.mutex);
  if (auto it = named.states.find(&storage()); it != named.states.end() && it->second.expired()) {
    named.states.erase(it);
  }
}

WaitState::Take MutexState::try_take() {
  if (shared_ != nullptr) adopt_after_fork();
  const uint64_t self = current_thread_word();
  uint64_t owner = owner_.load();
  if (owner == self) {
    if (count_ >= kMaximumTakes) {
      set_last_error(ERROR_TOO_MANY_POSTS);
      return Take::kFailed;
    }
    ++count_;
    return Take::kTaken;
  }
  if (owner != 0 && thread_word_running(owner)) return Take::kNotYet;
  if (!owner_.compare_exchange_strong(owner, self)) return Take::kNotYet;
  Take take = owner == 0 ? Take::kTaken : Take::kAbandoned;
  if (shared_ != nullptr) {
    take = take_shared(self, owner);
    if (take == Take::kNotYet || take == Take::kFailed) {
      owner_.store(0);
      return take;
    }
  }
  count_ = 1;
  return take;
}

WaitState::Take MutexState::take_shared(uint64_t self, uint64_t ended) {
  const int fd = description_.get();
  // Its lock was this process's, and it vouches for nobody now.
  if (ended != 0) unlock_word_byte(fd, ended);
  uint64_t owner = shared_->owner.load();
  // A word nobody vouches for is taken over as an ended owner's is: this
  // process's own threads own it only by its record, and a running thread
  // of another process only while the byte of its word is locked.
  uint64_t unvouched = 0;
  if (owner != 0 && owner != ended && owner != self && thread_word_running(owner)) {
    if (!lock_word_byte(fd, owner)) {
      if (errno == EAGAIN) return Take::kNotYet;
      set_error_from_errno();
      return Take::kFailed;
    }
    unvouched = owner;
  }
  // Vouched for before the word names this thread, and the word cleared
  // before the lock goes on release: a running owner in the word is always
  // vouched for.
  Take take = Take::kTaken;
  if (!lock_word_byte(fd, self)) {
    take = errno == EAGAIN ? Take::kNotYet : Take::kFailed;
    if (take == Take::kFailed) set_error_from_errno();
  } else if (!shared_->owner.compare_exchange_strong(owner, self)) {
    unlock_word_byte(fd, self);
    take = Take::kNotYet;
  } else if (owner != 0) {
    take = Take::kAbandoned;
  }
  if (unvouched != 0) unlock_word_byte(fd, unvouched);
  return take;
}

bool MutexState::release() {
  if (shared_ != nullptr) adopt_after_fork();
  const uint64_t self = current_thread_word();
  if (owner_.load() != self) {
    set_last_error(ERROR_NOT_OWNER);
    return false;
  }
  if (--count_ > 0) return true;
  if (shared_ != nullptr) {
    // Left alone when it names another thread: someone wrote it, and a
    // waiter may have taken the mutex over since.
    uint64_t expected = self;
    shared_->owner.compare_exchange_strong(expected, 0);
    unlock_word_byte(description_.get(), self);
  }
  owner_.store(0);
  notify();
  return true;
}

void MutexState::adopt_after_fork() {
  const uint32_t generation = fork_generation();
  if (made_at_.load() == generation) return;
  std::lock_guard lock(adopting_);
  if (made_at_.load() == generation) return;
  owner_.store(0);
  count_ = 0;
  // Should it fail, every lock through it fails, and so do the takes.
  description_ = open_own_description(storage().fd());
  made_at_.store(generation);
}

namespace {

// This process's state of the named mutex in `storage`, shared by its
// handles; null with the last error set on failure.
std::shared_ptr<MutexState> named_state(std::shared_ptr<ObjectStorage> storage) {
  NamedMutexes& named = named_mutexes();
  std::lock_guard lock(named.mutex);
  auto [it, added] = named.states.try_emplace(storage.get());
  if (auto state = it->second.lock()) return state;
  UniqueFd description = open_own_description(storage->fd());
  if (!description.valid()) {
    set_error_from_errno();
    named.states.erase(it);
    return nullptr;
  }
  auto state = std::make_shared<MutexState>(std::move(storage), std::move(description));
  it->second = state;
  return state;
}

}  // namespace
}  // namespace detail

Mutex Mutex::create(bool initially_owned) {
  auto storage = detail::ObjectStorage::create_private(detail::ObjectKind::kMutex, [](void*) {});
  if (!storage) return Mutex();
  Mutex mutex(std::make_shared<detail::MutexState>(std::move(storage), UniqueFd()));
  if (initially_owned) mutex.wait(0);
  set_last_error(ERROR_SUCCESS);
  return mutex;
}

Mutex Mutex::create(std::string_view name, bool initially_owned) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(detail::ObjectKind::kMutex, name, 0, detail::init_record, existed);
  if (!storage) return Mutex();
  auto state = detail::named_state(std::move(storage));
  if (!state) return Mutex();
  Mutex mutex(std::move(state));
  if (initially_owned && !existed) mutex.wait(0);
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return mutex;
}

Mutex Mutex::open(std::string_view name) {
  auto storage = detail::ObjectStorage::open_named(detail::ObjectKind::kMutex, name);
  if (!storage) return Mutex();
  auto state = detail::named_state(std::move(storage));
  if (!state) return Mutex();
  set_last_error(ERROR_SUCCESS);
  return Mutex(std::move(state));
}

bool Mutex::release() {
  if (!valid()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  return static_cast<detail::MutexState*>(state())->release();
}

}  // namespace platform
