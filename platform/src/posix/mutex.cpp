#include "platform/mutex.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "byte_lock.h"
#include "errno_error.h"
#include "platform/system_root.h"
#include "root_sharing.h"
#include "thread_stamp.h"
#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

// A mutex's record: the thread that took it last and has not given it back
// (thread_stamp.h; 0 once given back). A take that finds a thread there
// takes over from an owner that ended holding it: abandoned. A named
// mutex's record is in its file, shared with every process of the root, and
// another user of a shared root may write anything into it (or remove it
// and make another in its place): it tells a take only whether to report the
// mutex abandoned. Who holds a named mutex is the kernel's lock on the
// mutex's byte of the root's lock file, which nothing written changes.
struct MutexRecord {
  std::atomic<uint64_t> owner;
};
static_assert(sizeof(MutexRecord) <= kObjectStateBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void init_record(void* state) { new (state) MutexRecord{}; }

// Takes one thread may hold at once, as many as a LONG counts.
constexpr uint32_t kMaximumTakes = 0x7FFFFFFF;

// The file whose bytes hold the named mutexes' locks (byte_lock.h): the
// objects folder's wake-up word, which every process of the root opens and
// which is never removed, nor replaced while the root exists (in a shared
// root it is the owner's, in the owner's sticky folder). The process that
// holds a mutex's byte holds the mutex, whichever file its name leads to.
// Opened as a description of this process's own: two descriptions of one
// process never merge their locks, and each mutex has one. Invalid with
// errno on failure.
UniqueFd open_lock_file() { return UniqueFd(open_root_object_file(SystemRoot::objects_dir() / ".hub")); }

// The byte of that file whose lock is the mutex `name` (normalised): the low
// 63 bits of its hash, so that no two names of a root meet in practice (two
// names on one byte would wait on each other, and the kernel finds no
// deadlock of these locks).
off_t lock_byte_of(std::string_view name) {
  return static_cast<off_t>(object_name_hash(name) & 0x7FFF'FFFF'FFFF'FFFFull);
}

}  // namespace

// A Windows mutex: owned by a thread, taken again by its owner, given back
// by the owner only. A thread that ends owning it gives it up as abandoned,
// and so does a process that dies owning a named one.
//
// Which thread of this process owns it, and how often, is this process's
// own record, which no other process can write. A named mutex is held by a
// process through the kernel's lock on its byte of the root's lock file,
// taken with the first take of any of its threads and given back with the
// last release: no two processes hold it at once, whatever is written into
// or done to the mutex's own file, and the kernel gives it up when the
// holder dies. One state per process serves
// every handle of a named mutex, so that ownership goes with the thread
// whatever handle it uses.
//
// Every change wakes the waiters through the hub: a release, a thread that
// ends owning it, and, for a named mutex another process holds, the lock
// coming free, which a thread of this process learns by waiting for it in
// the kernel while any thread waits for the mutex (its fetch).
class MutexState final : public WaitState, public std::enable_shared_from_this<MutexState> {
 public:
  // `description` is the lock file as this process locks it, `lock_byte`
  // the mutex's byte of it; none for an unnamed mutex.
  MutexState(std::shared_ptr<ObjectStorage> storage, UniqueFd description, off_t lock_byte);
  ~MutexState() override;

  Take try_take() override;
  void waiting_begins() override;
  void waiting_ends() override;
  bool release();
  // The calling thread ends: when it owns the mutex, it gives it up with the
  // record still naming it, so that the next take finds it abandoned.
  void abandon();

 private:
  // With guard_ held: no thread of this process owns it any longer.
  void let_go();
  // With guard_ held: starts a thread that waits in the kernel for the
  // lock, for the threads waiting here; false with fetch_error_ set when
  // none can start.
  bool start_fetch();
  // That thread: takes the lock for the waiters, or gives it back when
  // none waits any longer, and wakes them.
  void fetch();
  // In a forked child: its threads own nothing, and a named mutex locks
  // through a description of its own, the inherited one being its
  // parent's too.
  void adopt_after_fork();

  MutexRecord* const record_;
  const bool named_;
  // The fork generation of the process this state and description belong
  // to (thread_stamp.h), made again by the first call in a forked child.
  std::atomic<uint32_t> made_at_;
  std::mutex adopting_;
  // The lock file as this process locks the named mutex, and its byte.
  UniqueFd description_;
  const off_t lock_byte_;

  std::mutex guard_;
  // The owner thread (0 when none of this process's threads owns it) and
  // its count of takes.
  uint64_t owner_ = 0;
  uint32_t count_ = 0;
  // A named mutex: whether this process holds the lock (always while one of
  // its threads owns the mutex), whether a fetch runs, how many of its
  // threads are asleep in waits for it, and what ended the last fetch that
  // failed (for the next take to report).
  bool held_ = false;
  bool fetching_ = false;
  uint32_t waiting_ = 0;
  DWORD fetch_error_ = ERROR_SUCCESS;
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

// The mutexes a thread owns, given up as abandoned when it ends. Kept
// through a thread-specific key, whose destructor runs when the thread
// ends, after the destructors of its thread-local objects (any of which may
// still take and release mutexes).
struct OwnedMutexes {
  std::vector<std::pair<const MutexState*, std::weak_ptr<MutexState>>> states;
};

thread_local OwnedMutexes* t_owned = nullptr;

void abandon_owned(void* list) {
  auto* owned = static_cast<OwnedMutexes*>(list);
  t_owned = nullptr;
  for (auto& [state, weak] : owned->states) {
    if (auto alive = weak.lock()) alive->abandon();
  }
  delete owned;
}

pthread_key_t owned_key() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    ::pthread_key_create(&made, abandon_owned);
    return made;
  }();
  return key;
}

void note_owned(const MutexState* state, std::weak_ptr<MutexState> weak) {
  if (t_owned == nullptr) {
    t_owned = new OwnedMutexes;
    ::pthread_setspecific(owned_key(), t_owned);
  }
  t_owned->states.emplace_back(state, std::move(weak));
}

void note_released(const MutexState* state) {
  if (t_owned == nullptr) return;
  auto& states = t_owned->states;
  const auto it = std::ranges::find(states, state, [](const auto& entry) { return entry.first; });
  if (it != states.end()) states.erase(it);
}

}  // namespace

MutexState::MutexState(std::shared_ptr<ObjectStorage> storage, UniqueFd description, off_t lock_byte)
    : WaitState(std::move(storage)),
      record_(static_cast<MutexRecord*>(this->storage().state())),
      named_(this->storage().named()),
      made_at_(fork_generation()),
      description_(std::move(description)),
      lock_byte_(lock_byte) {}

MutexState::~MutexState() {
  if (!named_) return;
  NamedMutexes& named = named_mutexes();
  std::lock_guard lock(named.mutex);
  if (auto it = named.states.find(&storage()); it != named.states.end() && it->second.expired()) {
    named.states.erase(it);
  }
}

WaitState::Take MutexState::try_take() {
  adopt_after_fork();
  const uint64_t self = current_thread_word();
  std::lock_guard lock(guard_);
  if (owner_ == self) {
    if (count_ >= kMaximumTakes) {
      set_last_error(ERROR_TOO_MANY_POSTS);
      return Take::kFailed;
    }
    ++count_;
    return Take::kTaken;
  }
  if (owner_ != 0) return Take::kNotYet;
  if (named_ && !held_) {
    if (!try_lock_byte(description_.get(), lock_byte_)) {
      if (errno != EAGAIN) {
        set_error_from_errno();
        return Take::kFailed;
      }
      // Another process holds it. Threads asleep for it learn when it comes
      // free through a fetch, which one that failed starts again.
      if (waiting_ > 0 && !fetching_ && fetch_error_ == ERROR_SUCCESS) start_fetch();
      if (fetch_error_ != ERROR_SUCCESS) {
        set_last_error(std::exchange(fetch_error_, ERROR_SUCCESS));
        return Take::kFailed;
      }
      return Take::kNotYet;
    }
    held_ = true;
    fetch_error_ = ERROR_SUCCESS;
  }
  owner_ = self;
  count_ = 1;
  note_owned(this, weak_from_this());
  return record_->owner.exchange(self) == 0 ? Take::kTaken : Take::kAbandoned;
}

void MutexState::waiting_begins() {
  if (!named_) return;
  adopt_after_fork();
  std::lock_guard lock(guard_);
  ++waiting_;
  // Not held here: another process holds it, or it has just come free,
  // which the fetch finds at once.
  if (!held_ && !fetching_ && !start_fetch()) {
    // The wait wakes at once, and its next look reports the failure.
    notify();
  }
}

void MutexState::waiting_ends() {
  if (!named_) return;
  bool given_back = false;
  {
    std::lock_guard lock(guard_);
    --waiting_;
    // Fetched for waiters that have all gone.
    if (waiting_ == 0 && held_ && owner_ == 0) {
      unlock_byte(description_.get(), lock_byte_);
      held_ = false;
      given_back = true;
    }
  }
  if (given_back) notify();
}

bool MutexState::release() {
  adopt_after_fork();
  const uint64_t self = current_thread_word();
  {
    std::lock_guard lock(guard_);
    if (owner_ != self) {
      set_last_error(ERROR_NOT_OWNER);
      return false;
    }
    if (--count_ > 0) return true;
    // Cleared while the lock is still held: the next holder finds it given
    // back, not abandoned.
    record_->owner.store(0);
    note_released(this);
    let_go();
  }
  notify();
  return true;
}

void MutexState::abandon() {
  adopt_after_fork();
  const uint64_t self = current_thread_word();
  {
    std::lock_guard lock(guard_);
    if (owner_ != self) return;
    let_go();
  }
  notify();
}

void MutexState::let_go() {
  owner_ = 0;
  count_ = 0;
  // Given back even while threads of this process wait for it: they take
  // their turn with the other processes' waiters.
  if (held_) {
    unlock_byte(description_.get(), lock_byte_);
    held_ = false;
  }
}

bool MutexState::start_fetch() {
  try {
    std::thread([self = shared_from_this()] { self->fetch(); }).detach();
  } catch (const std::system_error&) {
    fetch_error_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  fetching_ = true;
  return true;
}

void MutexState::fetch() {
  const int fd = description_.get();
  for (bool done = false; !done;) {
    const bool locked = wait_lock_byte(fd, lock_byte_);
    const int error = errno;
    std::lock_guard lock(guard_);
    if (held_) {
      // A take here locked it meanwhile through the same description, and
      // the lock is that take's.
      done = true;
    } else if (!locked) {
      fetch_error_ = win32_error_from_errno(error);
      done = true;
    } else if (waiting_ == 0) {
      unlock_byte(fd, lock_byte_);
      done = true;
    } else if (try_lock_byte(fd, lock_byte_)) {
      // Looked at again under the guard: a take and release here since the
      // kernel's answer may have given back the lock it gave.
      held_ = true;
      done = true;
    }
    if (done) fetching_ = false;
  }
  notify();
}

void MutexState::adopt_after_fork() {
  const uint32_t generation = fork_generation();
  if (made_at_.load() == generation) return;
  std::lock_guard lock(adopting_);
  if (made_at_.load() == generation) return;
  // The parent's fetch may have held the guard as the parent forked; no
  // thread of the parent runs here to give it back.
  new (&guard_) std::mutex;
  owner_ = 0;
  count_ = 0;
  held_ = false;
  fetching_ = false;
  waiting_ = 0;
  fetch_error_ = ERROR_SUCCESS;
  // Should it fail, every lock through it fails, and so do the takes.
  if (named_) description_ = open_own_description(description_.get());
  made_at_.store(generation);
}

namespace {

// This process's state of the named mutex `name` in `storage`, shared by
// its handles; null with the last error set on failure.
std::shared_ptr<MutexState> named_state(std::shared_ptr<ObjectStorage> storage, std::string_view name) {
  NamedMutexes& named = named_mutexes();
  std::lock_guard lock(named.mutex);
  auto [it, added] = named.states.try_emplace(storage.get());
  if (auto state = it->second.lock()) return state;
  ObjectName normalised;
  DWORD error = ERROR_SUCCESS;
  UniqueFd description = open_lock_file();
  if (!description.valid() || !normalise_object_name(name, normalised, error)) {
    if (error == ERROR_SUCCESS) set_error_from_errno();
    named.states.erase(it);
    return nullptr;
  }
  auto state = std::make_shared<MutexState>(std::move(storage), std::move(description), lock_byte_of(normalised.name));
  it->second = state;
  return state;
}

}  // namespace
}  // namespace detail

Mutex Mutex::create(bool initially_owned) {
  auto storage = detail::ObjectStorage::create_private(detail::ObjectKind::kMutex, detail::init_record);
  if (!storage) return Mutex();
  Mutex mutex(std::make_shared<detail::MutexState>(std::move(storage), UniqueFd(), 0));
  if (initially_owned) mutex.wait(0);
  set_last_error(ERROR_SUCCESS);
  return mutex;
}

Mutex Mutex::create(std::string_view name, bool initially_owned) {
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(detail::ObjectKind::kMutex, name, 0, detail::init_record, existed);
  if (!storage) return Mutex();
  auto state = detail::named_state(std::move(storage), name);
  if (!state) return Mutex();
  Mutex mutex(std::move(state));
  if (initially_owned && !existed) {
    // A new file under the name is no sign of a free mutex: the file its
    // holder opened may have gone meanwhile (a member removed its own).
    const DWORD taken = mutex.wait(0);
    if (taken == WAIT_FAILED) return Mutex();
    existed = taken == WAIT_TIMEOUT;
  }
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return mutex;
}

Mutex Mutex::open(std::string_view name) {
  auto storage = detail::ObjectStorage::open_named(detail::ObjectKind::kMutex, name);
  if (!storage) return Mutex();
  auto state = detail::named_state(std::move(storage), name);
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
