// Backing memory of kernel objects and file mappings.
//
// A named object is one file in SystemRoot::objects_dir(): a header page
// (kind, name, data size and the object's state) followed, for file
// mappings, by the data. Every process that holds the object keeps a shared
// flock on the file; the object exists while any process holds such a lock,
// and the kernel drops the lock of a process that dies. Creating, opening and
// the last close in a process run under an exclusive lock on the folder's
// gate file, so that "nobody holds it" can be tested and acted on atomically.
//
// A process maps each named object once (handles share that mapping).
// Unnamed objects live in anonymous memory of the process. The state of a
// named object is shared with every user of a shared root, who may write
// anything into it: it holds no pointers and no library locks, and the
// header is guarded against the file being shrunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::detail {

// A wake-up word: a 32-bit sequence (a futex) that every state change bumps,
// with a count of the threads asleep on it (wait_state.h).
struct Hub {
  std::atomic<uint32_t> sequence{0};
  // Threads asleep on the word (a waiter that died leaves it raised, which
  // costs only needless wake calls): a change with none skips the wake.
  std::atomic<uint32_t> sleepers{0};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// The words of the waits over several objects that include an unnamed object:
// its changes bump them too (wait_state.h). `count` lets a change that no such
// wait watches skip the lock.
struct Watchers {
  std::mutex mutex;
  std::vector<Hub*> words;
  std::atomic<uint32_t> count{0};
};

enum class ObjectKind : uint32_t { kEvent = 1, kMutex = 2, kSemaphore = 3, kFileMapping = 4 };

// How an object's creator shares its file in a shared root: the group
// writes it (the default), only reads it (a protected object), or only the
// creator and one partner open it (an exclusive object). The creation
// records it in the header, so that a root shared later gives each file the
// mode its creator meant, whatever its mode in the private root (0600 for
// every file there).
enum class ObjectSharing : uint32_t { kGroup = 0, kProtected = 1, kPartner = 2 };
// What the header of the object file open as `fd` records; kGroup for a
// file that records nothing (one made by an older build, or no object's).
ObjectSharing object_file_sharing(int fd);

// Room for the state of one kernel object in the header page.
inline constexpr size_t kObjectStateBytes = 512;

// A name as the system gives it ("Global\X", "Local\X" or "X"), reduced to
// the object's name and the file name that holds it. Names are compared as
// given (case-sensitive). Fails with ERROR_INVALID_NAME for an empty name and
// ERROR_FILENAME_EXCED_RANGE beyond 260 characters.
struct ObjectName {
  std::string name;
  std::string file_name;
};
bool normalise_object_name(std::string_view name, ObjectName& out, DWORD& error);
// A 64-bit hash of an object's name (ObjectName::name), the same in every
// process and build.
uint64_t object_name_hash(std::string_view name);

class ObjectStorage {
 public:
  using Init = std::function<void(void* state)>;

  // An unnamed object in this process's memory, its state set up by `init`.
  static std::shared_ptr<ObjectStorage> create_private(ObjectKind kind, const Init& init);
  // Creates the named object or attaches to the existing one; `existed`
  // tells which. `init` runs only for a new object. Null with the last error
  // set on failure (ERROR_INVALID_HANDLE when the name belongs to an object
  // of another kind).
  static std::shared_ptr<ObjectStorage> create_named(ObjectKind kind, std::string_view name, uint64_t data_size,
                                                     const Init& init, bool& existed);
  // Creates a new named object that only this process's user and the user
  // `partner` may open, its state set up by `init` (when given), never
  // attaching to an existing one: ERROR_ALREADY_EXISTS while a process
  // holds an object of that name (or a file under it is not this user's to
  // replace).
  static std::shared_ptr<ObjectStorage> create_exclusive(ObjectKind kind, std::string_view name, uint64_t data_size,
                                                         uint32_t partner, const Init& init);
  // Attaches to an existing named object; ERROR_FILE_NOT_FOUND once no
  // process holds it.
  static std::shared_ptr<ObjectStorage> open_named(ObjectKind kind, std::string_view name);
  // Creates the named object, or attaches to the existing one, as state
  // that only its creator changes: its file is writable by its creator
  // alone (0640, the group reading it in a shared root), and a process of
  // another user maps it read-only. A file under the name that is not
  // protected so by this user, the root's owner or the administrator is
  // replaced when this process may remove it, else the name is refused
  // (ERROR_ACCESS_DENIED).
  static std::shared_ptr<ObjectStorage> create_protected(ObjectKind kind, std::string_view name, const Init& init,
                                                         bool& existed);
  // The same, but a file under the name that another user made, which
  // this process does not trust, is left to its holders while a process
  // holds it (ERROR_SHARING_VIOLATION): only one that no process holds is
  // replaced.
  static std::shared_ptr<ObjectStorage> create_protected_in_turn(ObjectKind kind, std::string_view name,
                                                                 const Init& init, bool& existed);
  // Attaches to an existing protected object; ERROR_ACCESS_DENIED for an
  // object of the name that is not protected so by one of those users and
  // that a process holds.
  static std::shared_ptr<ObjectStorage> open_protected(ObjectKind kind, std::string_view name);

  ~ObjectStorage();
  ObjectStorage(const ObjectStorage&) = delete;
  ObjectStorage& operator=(const ObjectStorage&) = delete;

  // The state of an event, mutex or semaphore (a file mapping has none).
  void* state() const;
  // Whether this process may change the state (false for another user's
  // protected object, whose state is mapped read-only).
  bool writable() const { return writable_; }
  // The word its waiters sleep on: the root's hub for a named object; an
  // unnamed object's own word, which only its changes bump, so that a wait
  // is not woken by every other object of the process.
  Hub& hub() const { return *hub_; }
  // The waits over several objects that watch this unnamed object.
  Watchers& watchers() const { return watchers_; }
  bool named() const { return fd_ >= 0; }
  // Data bytes of a file mapping, as recorded by its creator.
  uint64_t data_size() const;
  // The user id of the process that created the object (this process's
  // for an unnamed object).
  uint32_t owner_uid() const;
  // File and offset of the data, for views of a file mapping.
  int fd() const { return fd_; }
  static constexpr uint64_t kDataOffset = 65536;

 private:
  // How attach() treats the name: create or only open; with `private_to`,
  // create exclusively for this user and that one; with `protect`, as a
  // protected object, and with `in_turn` too, leaving an untrusted one
  // that a process holds to its holders.
  struct Mode {
    bool create = false;
    std::optional<uint32_t> private_to;
    bool protect = false;
    bool in_turn = false;
  };
  // A null `hub` (an unnamed object) makes its own word its hub; a null
  // `header`, an opened file mapping's, is not kept mapped.
  ObjectStorage(ObjectKind kind, void* header, int guard, uint64_t data_size, Hub* hub, int fd,
                std::filesystem::path path, bool writable);
  static std::shared_ptr<ObjectStorage> attach(ObjectKind kind, std::string_view name, uint64_t data_size,
                                               const Init& init, bool& existed, const Mode& mode);

  // The kind this process created or attached it as, checked against its
  // header then; the shared header is not read again for it.
  ObjectKind kind_;
  // The mapped header; null for a file mapping this process opened, whose
  // header is read once when it is attached (a view kept for the object's
  // life only cost every thread of the process a TLB flush when unmapped).
  void* header_;
  // The header's guard slot; -1 for none.
  int guard_;
  // A file mapping's data size as found when attached (the header is
  // shared, so it is not read again).
  uint64_t data_size_;
  Hub* hub_;
  mutable Hub own_hub_;
  mutable Watchers watchers_;
  int fd_;
  std::filesystem::path path_;
  bool writable_;
};

}  // namespace platform::detail
