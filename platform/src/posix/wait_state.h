// The waiting machinery behind Waitable: what each kind of object does when
// a thread tries to take it, and the wake-up words waiters sleep on.
//
// Waiters sleep on a hub: a 32-bit sequence word (a futex) that every state
// change bumps, with a count of the sleepers so that a change nobody waits
// for costs no system call. Named objects of one system root share the
// root's hub (a file in the objects folder, so it reaches other processes);
// each unnamed object has a word of its own, on which a wait for it alone
// sleeps. A wait over several objects watches each unnamed one among them
// with one word for the wait (the root's hub when named objects are among
// them, else a word of its own): while it waits, their changes bump that word
// too. So a thread is woken by the changes of the objects it waits for, not by
// those of every other object of the process.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <span>

#include "object_store.h"
#include "platform/types.h"

namespace platform::detail {

// The hub of the root whose objects folder is `objects_dir`, mapped once per
// process; null with the last error set when it cannot be mapped.
Hub* root_hub(const std::filesystem::path& objects_dir);
// Whether `st` is the file (device and inode) of the hub root_hub() mapped
// for `objects_dir`: false when none is mapped.
bool is_root_hub_file(const std::filesystem::path& objects_dir, const struct stat& st);

class WaitState {
 public:
  enum class Take { kNotYet, kTaken, kAbandoned, kFailed };

  explicit WaitState(std::shared_ptr<ObjectStorage> storage) : storage_(std::move(storage)) {}
  virtual ~WaitState() = default;

  // One attempt to take the object without blocking (kFailed sets the last
  // error).
  virtual Take try_take() = 0;
  // True when the object can become free without anyone bumping the hub (a
  // tracked semaphore whose holder dies): waits over several objects then
  // look again at short intervals.
  virtual bool frees_silently() const { return false; }
  // A wait that found the object taken is about to sleep for it; it says
  // so once, and waiting_ends() once when it returns, however it ends. An
  // object whose freeing nobody announces on the hub starts here what
  // learns of it and bumps the hub then.
  virtual void waiting_begins() {}
  virtual void waiting_ends() {}
  // Waits for this object alone.
  virtual DWORD wait_one(DWORD timeout_ms);

  ObjectStorage& storage() const { return *storage_; }
  Hub& hub() const { return storage_->hub(); }
  // Wakes the waiters after a change that may let them through.
  void notify() const;

 private:
  std::shared_ptr<ObjectStorage> storage_;
};

// Waits until one of `states` can be taken (the first in order wins):
// WAIT_OBJECT_0 + i, WAIT_ABANDONED + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD wait_for_states(std::span<WaitState* const> states, DWORD timeout_ms);

}  // namespace platform::detail
