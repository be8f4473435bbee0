#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "file_identity.h"
#include "futex.h"
#include "guarded_ranges.h"
#include "platform/waitable.h"
#include "root_sharing.h"
#include "wait_state.h"

namespace platform {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

// Waits that include an object that frees silently look again at this
// interval, since nobody bumps the hub for it.
constexpr std::chrono::milliseconds kSilentFreeRecheck{10};

void bump(Hub& hub) {
  hub.sequence.fetch_add(1);
  if (hub.sleepers.load() != 0) futex_wake_all(hub.sequence);
}

// Tells `states` that a wait is going to sleep for them, at most once, and
// that it ended, when it told them.
class WaitingScope {
 public:
  explicit WaitingScope(std::span<WaitState* const> states) : states_(states) {}
  ~WaitingScope() {
    if (!begun_) return;
    for (WaitState* s : states_) s->waiting_ends();
  }
  WaitingScope(const WaitingScope&) = delete;
  WaitingScope& operator=(const WaitingScope&) = delete;

  void begin() {
    if (begun_) return;
    begun_ = true;
    for (WaitState* s : states_) s->waiting_begins();
  }

 private:
  std::span<WaitState* const> states_;
  bool begun_ = false;
};

// Waits until one of `states` can be taken, asleep on `hub` between looks
// (looking again at short intervals when one may be freed silently).
DWORD wait_on_hub(Hub& hub, std::span<WaitState* const> states, bool silent_frees, DWORD timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  WaitingScope waiting(states);
  for (;;) {
    // Read the word before looking at the objects: a change after the look
    // bumps it, and the sleep below then returns at once.
    const uint32_t seen = hub.sequence.load();
    bool changed = false;
    for (size_t i = 0; i < states.size(); ++i) {
      // An object already looked at may have been signalled since: the look
      // starts again, so that a later object is not taken in its place.
      if (i > 0 && hub.sequence.load() != seen) {
        changed = true;
        break;
      }
      switch (states[i]->try_take()) {
        case WaitState::Take::kTaken: return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        case WaitState::Take::kAbandoned: return WAIT_ABANDONED + static_cast<DWORD>(i);
        case WaitState::Take::kFailed: return WAIT_FAILED;
        case WaitState::Take::kNotYet: break;
      }
    }
    if (changed) continue;
    if (timeout_ms == 0) return WAIT_TIMEOUT;
    std::chrono::nanoseconds slice = std::chrono::nanoseconds::max();
    if (timeout_ms != INFINITE) {
      slice = deadline - Clock::now();
      if (slice <= std::chrono::nanoseconds::zero()) return WAIT_TIMEOUT;
    }
    if (silent_frees) slice = std::min<std::chrono::nanoseconds>(slice, kSilentFreeRecheck);
    // After the word was read: what the states start here bumps it.
    waiting.begin();
    // Counted before the sleep: a change after the count wakes it, one
    // before it moved the word on, which the sleep sees.
    hub.sleepers.fetch_add(1);
    if (slice == std::chrono::nanoseconds::max()) {
      futex_wait(hub.sequence, seen);
    } else {
      futex_wait(hub.sequence, seen, slice);
    }
    hub.sleepers.fetch_sub(1);
  }
}

// Registers `word` with each unnamed object of `states` for the life of the
// scope, so that their changes bump it. Registered before the wait's first
// look: a change before the registration is seen by that look, one after it
// bumps the word.
class WatchScope {
 public:
  WatchScope(std::span<WaitState* const> states, Hub& word) : states_(states), word_(word) {
    for (WaitState* s : states_) {
      if (s->storage().named()) continue;
      Watchers& w = s->storage().watchers();
      std::lock_guard lock(w.mutex);
      w.words.push_back(&word_);
      w.count.fetch_add(1);
    }
  }
  ~WatchScope() {
    for (WaitState* s : states_) {
      if (s->storage().named()) continue;
      Watchers& w = s->storage().watchers();
      std::lock_guard lock(w.mutex);
      // One entry per registration: an object given twice is watched twice.
      w.words.erase(std::find(w.words.begin(), w.words.end(), &word_));
      w.count.fetch_sub(1);
    }
  }
  WatchScope(const WatchScope&) = delete;
  WatchScope& operator=(const WatchScope&) = delete;

 private:
  std::span<WaitState* const> states_;
  Hub& word_;
};

struct MappedHub {
  Hub* hub;
  // The file mapped (another name of it is no object's file).
  struct stat file;
};

struct RootHubs {
  std::mutex mutex;
  // Mapped for the life of the process: a handful of pages, one per root.
  std::map<std::filesystem::path, MappedHub> by_dir;
};

RootHubs& root_hubs() {
  static RootHubs* hubs = new RootHubs;
  return *hubs;
}

}  // namespace

Hub* root_hub(const std::filesystem::path& objects_dir) {
  RootHubs& hubs = root_hubs();
  std::lock_guard lock(hubs.mutex);
  if (auto it = hubs.by_dir.find(objects_dir); it != hubs.by_dir.end()) return it->second.hub;
  const int fd = open_root_object_file(objects_dir / ".hub");
  if (fd < 0) {
    set_last_error(win32_error_from_errno(errno));
    return nullptr;
  }
  // Every process sizes it alike; the word starts at zero and only grows.
  void* p = MAP_FAILED;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ::posix_fallocate(fd, 0, sizeof(Hub)) == 0) {
    p = ::mmap(nullptr, sizeof(Hub), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int map_errno = errno;
  ::close(fd);
  if (p == MAP_FAILED) {
    set_last_error(win32_error_from_errno(map_errno));
    return nullptr;
  }
  // Guarded for the life of the process: another user of a shared root may
  // shrink the file, which then leaves a zero page in place of a fault.
  guard_range(p, sizeof(Hub));
  Hub* hub = static_cast<Hub*>(p);
  hubs.by_dir.emplace(objects_dir, MappedHub{hub, st});
  return hub;
}

bool is_root_hub_file(const std::filesystem::path& objects_dir, const struct stat& st) {
  RootHubs& hubs = root_hubs();
  std::lock_guard lock(hubs.mutex);
  const auto it = hubs.by_dir.find(objects_dir);
  return it != hubs.by_dir.end() && same_file(it->second.file, st);
}

void WaitState::notify() const {
  bump(hub());
  if (storage_->named()) return;
  // After the change (every state change is sequentially consistent): a
  // wait that registered before this load is bumped below, one that
  // registers after it sees the change in its first look.
  Watchers& watchers = storage_->watchers();
  if (watchers.count.load() == 0) return;
  std::lock_guard lock(watchers.mutex);
  for (Hub* word : watchers.words) bump(*word);
}

DWORD WaitState::wait_one(DWORD timeout_ms) {
  WaitState* self = this;
  return wait_on_hub(hub(), std::span<WaitState* const>(&self, 1), frees_silently(), timeout_ms);
}

DWORD wait_for_states(std::span<WaitState* const> states, DWORD timeout_ms) {
  if (states.size() == 1) return states[0]->wait_one(timeout_ms);
  Hub* root = nullptr;
  bool silent_frees = false;
  for (WaitState* s : states) {
    silent_frees = silent_frees || s->frees_silently();
    if (!s->storage().named()) continue;
    if (root != nullptr && root != &s->hub()) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    root = &s->hub();
  }
  Hub own;
  Hub& word = root != nullptr ? *root : own;
  const WatchScope watch(states, word);
  return wait_on_hub(word, states, silent_frees, timeout_ms);
}

}  // namespace detail

Waitable::Waitable() = default;
Waitable::Waitable(std::shared_ptr<detail::WaitState> state) : state_(std::move(state)) {}
Waitable::~Waitable() = default;
Waitable::Waitable(Waitable&&) noexcept = default;
Waitable& Waitable::operator=(Waitable&&) noexcept = default;

DWORD Waitable::wait(DWORD timeout_ms) {
  if (!state_) {
    set_last_error(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return state_->wait_one(timeout_ms);
}

DWORD wait_for_any(std::span<Waitable* const> objects, DWORD timeout_ms) {
  if (objects.empty() || objects.size() > kMaximumWaitObjects) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<detail::WaitState*> states;
  states.reserve(objects.size());
  for (Waitable* w : objects) {
    if (w == nullptr || !w->state_) {
      set_last_error(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    states.push_back(w->state_.get());
  }
  return detail::wait_for_states(states, timeout_ms);
}

}  // namespace platform
