#include "object_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "file_identity.h"
#include "file_lock.h"
#include "guarded_ranges.h"
#include "platform/named_objects.h"
#include "platform/system_root.h"
#include "platform/unix_socket.h"
#include "root_sharing.h"
#include "stray_entries.h"
#include "wait_state.h"

namespace platform::detail {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kMagic = 0x424F4B4D;  // "MKOB"
constexpr size_t kMaxNameChars = 260;
constexpr size_t kMaxNameBytes = 4 * kMaxNameChars;
constexpr size_t kHeaderMapBytes = 4096;
// Encoded names longer than this are cut and completed with a hash of the
// whole name, to stay well inside the file system's name limit.
constexpr size_t kMaxEncodedBytes = 180;
constexpr size_t kKeptEncodedBytes = 150;

struct ObjectHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t data_size;
  uint32_t name_bytes;
  char name[kMaxNameBytes];
  uint32_t sharing;  // ObjectSharing, as the creator made the file
  alignas(64) unsigned char state[kObjectStateBytes];
};
static_assert(sizeof(ObjectHeader) <= kHeaderMapBytes);
static_assert(offsetof(ObjectHeader, state) % 64 == 0);
// The sharing mark sits where the name's padding was: the state keeps the
// place that processes of an older build map.
static_assert(offsetof(ObjectHeader, state) == 1088);
static_assert(kHeaderMapBytes <= ObjectStorage::kDataOffset);

ObjectHeader* header_of(void* p) { return static_cast<ObjectHeader*>(p); }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t utf8_chars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Letters, digits, '_' and '-' stay; every other byte becomes %XX. No '/',
// no '.', so a file name can never leave the objects folder.
std::string encode_file_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "k_";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  if (out.size() > kMaxEncodedBytes) {
    uint64_t h = object_name_hash(name);
    out.resize(kKeptEncodedBytes);
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
  }
  return out;
}

int flock_retrying(int fd, int op) {
  int rc;
  do rc = ::flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// How long a process waits for the gate. In a shared root another user
// may hold it as long as they like, so no wait for it is unbounded.
constexpr std::chrono::seconds kGateWait{5};

// Exclusive lock on the objects folder's gate file for the life of the
// object.
class GateLock {
 public:
  explicit GateLock(const fs::path& dir) : fd_(open_root_object_file(dir / ".gate")) {
    locked_ = fd_.get() >= 0 && lock_within(fd_.get(), kGateWait) && ::fstat(fd_.get(), &file_) == 0;
  }
  bool locked() const { return locked_; }
  // The gate's file, once locked.
  const struct stat& file() const { return file_; }

 private:
  UniqueFd fd_;
  bool locked_ = false;
  struct stat file_ {};
};

// Maps the header page (read-only unless `writable`), guarded: another user
// of a shared root may shrink the file under it, which then leaves zero
// pages in place of a fault.
// `guard` receives the guard's slot (-1 when every slot is taken).
// The first touch of a new object's header would otherwise read around it:
// the kernel fills a readahead window of the file (zeros of the reserved,
// unwritten storage), 0.4-0.8 ms a header on a virtual machine against
// 0.01 ms for the one page.
void* map_header(int fd, bool writable, int& guard) {
  void* p = ::mmap(nullptr, kHeaderMapBytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, kHeaderMapBytes, MADV_RANDOM);
  guard = guard_range(p, kHeaderMapBytes);
  return p;
}

void unmap_header(void* header, int guard) {
  if (guard >= 0) unguard_range(guard);
  ::munmap(header, kHeaderMapBytes);
}

// Gives real storage to the object's file so that writes through a mapping
// never meet a full file system (SIGBUS) later.
int reserve(int fd, uint64_t data_size) {
  const off_t total = static_cast<off_t>(ObjectStorage::kDataOffset + data_size);
  if (::ftruncate(fd, total) != 0) return errno;
  if (int rc = ::posix_fallocate(fd, 0, kHeaderMapBytes); rc != 0) return rc;
  if (data_size > 0) {
    if (int rc = ::posix_fallocate(fd, static_cast<off_t>(ObjectStorage::kDataOffset), static_cast<off_t>(data_size));
        rc != 0) {
      return rc;
    }
  }
  return 0;
}

// Opens the file of a named object; `create` makes it when missing. No
// open of an object's name waits for a FIFO's other end (O_NONBLOCK, which
// changes nothing for a file that is only mapped and locked): whatever
// opens is judged by its descriptor.
int open_object_file(const fs::path& path, bool create) {
  if (create) return open_or_create(path, shares_files_in(path.parent_path()));
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// Whether an open that failed with `error` found something under the name
// that this process may not open (another user's file, a link, a socket),
// rather than failing on its own (too many open files, no memory).
bool found_unopenable(int error) { return error == EACCES || error == EPERM || error == ELOOP || error == ENXIO; }

// A new file for an object that only this user and `partner` may open. The
// file of a dead object under the name goes first; a held one, or one this
// process may not open or remove, keeps the name taken (EEXIST). An open
// that fails on its own keeps its error.
int create_exclusive_file(const fs::path& path, uint32_t partner) {
  UniqueFd existing(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (existing.get() < 0 && errno != ENOENT && !found_unopenable(errno)) return -1;
  if (existing.get() >= 0 || errno != ENOENT) {
    if (existing.get() < 0 || ::flock(existing.get(), LOCK_EX | LOCK_NB) != 0 || ::unlink(path.c_str()) != 0) {
      errno = EEXIST;
      return -1;
    }
  }
  return create_private_file(path, partner);
}

bool made_by_self(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

// Mode of a protected object's file: its group (a shared root's) reads it.
constexpr mode_t kProtectedMode = 0640;
constexpr int kProtectedAttempts = 8;

// Whether the open file `fd` is a protected object's as this process
// trusts it: a plain file of this user, the root's owner or the
// administrator that no one else may write.
bool protected_by_trusted(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         (st.st_uid == ::geteuid() || SystemRoot::trusted_user(st.st_uid));
}

// Whether no process holds the object file open as `fd`; under the gate
// none starts to.
bool unheld(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd, LOCK_UN);
  return true;
}

// What opening a protected object does with an untrusted file under its
// name that a process holds (another member's event): replace it, or leave
// it to its holders.
enum class HeldUntrusted { kReplace, kLeave };

// Opens the file of a protected object, read-write when this process may
// write it, else read-only (`writable` says which). An untrusted file that
// no process holds comes back as it is, a stray for the caller to judge.
// One that a process holds refuses the name (EPERM), but with `create` and
// kReplace it is removed first, when this process may; with kLeave it is
// left to its holders (EWOULDBLOCK). With `create`, makes the file when
// missing.
int open_protected_file(const fs::path& path, bool create, HeldUntrusted held, bool& writable) {
  for (int attempt = 0; attempt < kProtectedAttempts; ++attempt) {
    writable = true;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 && errno == EACCES) {
      writable = false;
      // A FIFO this process may read but not write would otherwise wait
      // here for a writer that never comes.
      fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    }
    if (fd.get() < 0 && errno == ENOENT && create) {
      writable = true;
      fd.reset(open_or_create(path, shares_files_in(path.parent_path()), kProtectedMode));
    }
    if (fd.get() < 0) return -1;
    // Anything but a file (a FIFO opens) is a stray for the caller to judge.
    struct stat st {};
    if (protected_by_trusted(fd.get()) || (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode))) return fd.release();
    if (unheld(fd.get())) return fd.release();
    if (create && held == HeldUntrusted::kLeave) {
      errno = EWOULDBLOCK;
      return -1;
    }
    if (!create || ::unlink(path.c_str()) != 0) break;
  }
  errno = EPERM;
  return -1;
}

// Whether `path` still names the open file `fd` (a damaged object's file is
// replaced under its holders).
bool names_file(const fs::path& path, int fd) {
  struct stat named {
  }, held{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && same_file(named, held);
}

// What the header of a held object's file says about it.
enum class HeaderCheck { kSound, kOtherObject, kDamaged };

HeaderCheck check_header(const ObjectHeader& h, ObjectKind kind, const std::string& name, uint64_t data_bytes) {
  // The file was written over where the object's creator put its marks.
  if (h.magic != kMagic || h.data_size > data_bytes || h.name_bytes > kMaxNameBytes) return HeaderCheck::kDamaged;
  const bool same_name = h.name_bytes == name.size() && std::memcmp(h.name, name.data(), name.size()) == 0;
  return h.kind == static_cast<uint32_t>(kind) && same_name ? HeaderCheck::kSound : HeaderCheck::kOtherObject;
}

// Writes the header of an event, mutex or semaphore whose state stays as
// its holders left it.
void write_header(ObjectHeader& h, ObjectKind kind, const std::string& name) {
  h.kind = static_cast<uint32_t>(kind);
  h.data_size = 0;
  h.name_bytes = static_cast<uint32_t>(name.size());
  std::memset(h.name, 0, sizeof h.name);
  std::memcpy(h.name, name.data(), name.size());
  std::atomic_thread_fence(std::memory_order_release);
  h.magic = kMagic;
}

// Gives the file open as `fd` its storage and a new object's header and
// state (those `init` makes); the header's mapping, or null with errno set.
void* make_object(int fd, ObjectKind kind, const std::string& name, uint64_t data_size, const ObjectStorage::Init& init,
                  int& guard) {
  if (int rc = reserve(fd, data_size); rc != 0) {
    errno = rc;
    return nullptr;
  }
  void* header = map_header(fd, true, guard);
  if (header == nullptr) return nullptr;
  ObjectHeader* h = header_of(header);
  std::memset(h, 0, sizeof *h);
  h->kind = static_cast<uint32_t>(kind);
  h->data_size = data_size;
  h->name_bytes = static_cast<uint32_t>(name.size());
  std::memcpy(h->name, name.data(), name.size());
  if (init) init(h->state);
  std::atomic_thread_fence(std::memory_order_release);
  h->magic = kMagic;
  return header;
}

// The header of the object of `kind` named `name` in the file open
// read-only as `fd`, which no process holds, mapped read-only; null (and
// nothing mapped) when the file holds no such object.
void* dead_protected_header(int fd, ObjectKind kind, const std::string& name, int& guard) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < ObjectStorage::kDataOffset) return nullptr;
  void* header = map_header(fd, false, guard);
  if (header == nullptr) return nullptr;
  if (check_header(*header_of(header), kind, name, st.st_size - ObjectStorage::kDataOffset) == HeaderCheck::kSound) {
    return header;
  }
  unmap_header(header, guard);
  return nullptr;
}

// What a failure of make_object() is reported as: a full file system as
// the lack of memory it is for the object.
DWORD making_error(int error) { return error == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : win32_error_from_errno(error); }

// Whether the file `st` is another user's that this process does not
// trust: neither this user's nor the root's owner's or the administrator's.
bool untrusted_here(const struct stat& st) { return st.st_uid != ::geteuid() && !SystemRoot::trusted_user(st.st_uid); }

// Writes the kind and name of the object of `kind` named `name` back into
// the header of its file open as `fd`, where a member wrote over them. Only
// those fields: the state stays as the object's holders left it.
bool mend_identity(int fd, ObjectKind kind, const std::string& name) {
  ObjectHeader h{};
  h.kind = static_cast<uint32_t>(kind);
  h.name_bytes = static_cast<uint32_t>(name.size());
  std::memcpy(h.name, name.data(), name.size());
  constexpr size_t kNamed = offsetof(ObjectHeader, name) + sizeof h.name - offsetof(ObjectHeader, name_bytes);
  const auto* bytes = reinterpret_cast<const char*>(&h);
  return ::pwrite(fd, bytes + offsetof(ObjectHeader, kind), sizeof h.kind, offsetof(ObjectHeader, kind)) ==
             static_cast<ssize_t>(sizeof h.kind) &&
         ::pwrite(fd, bytes + offsetof(ObjectHeader, name_bytes), kNamed, offsetof(ObjectHeader, name_bytes)) ==
             static_cast<ssize_t>(kNamed);
}

// The file name of the object a sound header names; empty for a damaged one.
std::string named_file(const ObjectHeader& h) {
  if (h.magic != kMagic || h.name_bytes > kMaxNameBytes) return {};
  return encode_file_name(std::string_view(h.name, h.name_bytes));
}

std::shared_ptr<ObjectStorage> fail(DWORD error) {
  set_last_error(error);
  return nullptr;
}

// Which name and kind a held object's file is held as. Each holder keeps a
// shared lock of its open file description (which the kernel drops with
// the descriptor, also when the process dies) on one byte far past the
// file's data, fixed by the file's name in the objects folder and the
// object's kind. A member's hard link gives a file another name, and a
// member's write may make its header name any object, but only a process
// that opened the file at a name as a kind locks that byte: a file held at
// the name it is opened at is that name's object, whatever else names it.
constexpr off_t kHeldAsBase = off_t{1} << 48;
constexpr uint64_t kHeldAsNames = uint64_t{1} << 36;
constexpr uint64_t kHeldAsKinds = 8;
constexpr ObjectKind kKinds[] = {ObjectKind::kEvent, ObjectKind::kMutex, ObjectKind::kSemaphore,
                                 ObjectKind::kFileMapping};

struct flock held_as_byte(short type, std::string_view file_name, ObjectKind kind) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = kHeldAsBase + static_cast<off_t>((object_name_hash(file_name) % kHeldAsNames) * kHeldAsKinds +
                                                  static_cast<uint32_t>(kind));
  byte.l_len = 1;
  return byte;
}

// Marks the file open as `fd` as held at `file_name` as `kind`, for as long
// as `fd` stays open. A file system without such locks leaves it unmarked.
void mark_held_as(int fd, std::string_view file_name, ObjectKind kind) {
  struct flock mark = held_as_byte(F_RDLCK, file_name, kind);
  ::fcntl(fd, F_OFD_SETLK, &mark);
}

// Whether another open of the file open as `fd` holds it at `file_name` as
// `kind`.
bool held_as(int fd, std::string_view file_name, ObjectKind kind) {
  struct flock probe = held_as_byte(F_WRLCK, file_name, kind);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Whether another open of the file open as `fd` holds it at `file_name`,
// as any kind.
bool held_at(int fd, std::string_view file_name) {
  for (const ObjectKind kind : kKinds) {
    if (held_as(fd, file_name, kind)) return true;
  }
  return false;
}

// For a process of the root's owner or the administrator: takes away the
// name `other` in the objects folder `dir` when it is another name of the
// file open as `fd` (`st`) at `file_name`, and no process holds the file
// at it.
void take_away_other_name(const fs::path& dir, const std::string& other, std::string_view file_name, int fd,
                          const struct stat& st) {
  struct stat named {};
  if (other.empty() || other == file_name || !takes_strays_away() || ::lstat((dir / other).c_str(), &named) != 0 ||
      !same_file(named, st) || held_at(fd, other)) {
    return;
  }
  take_away_stray(dir / other, named);
}

// Whether the file open as `fd` (`st`) at the name `file_name` of the
// objects folder `dir` is another name of a file that belongs elsewhere: of
// the folder's gate (`gate`, which this process holds) or wake-up word, or
// of another object's file, which its sound header names and which is that
// object's file under its own name too. A member makes such a name with a
// hard link. Never judged by the link count: any member raises that of the
// gate, the hub or a held object's file with one link, and taking those
// away would split their holders; nor by a header alone, which any member
// may write into a held object's file: a file that a process holds at
// this name is this name's, and its other names are the strays.
bool belongs_elsewhere(int fd, const struct stat& st, const struct stat& gate, const fs::path& dir,
                       std::string_view file_name) {
  if (same_file(st, gate) || is_root_hub_file(dir, st)) return true;
  if (held_at(fd, file_name)) return false;
  ObjectHeader h{};
  constexpr size_t kNamed = offsetof(ObjectHeader, state);
  if (::pread(fd, &h, kNamed, 0) != static_cast<ssize_t>(kNamed)) return false;
  // A damaged header is mended by the object's next opener.
  const std::string own_name = named_file(h);
  struct stat own {};
  return !own_name.empty() && own_name != file_name && ::lstat((dir / own_name).c_str(), &own) == 0 &&
         same_file(own, st);
}

// Under the gate (`gate`, its file): removes the object files in `dir` that
// no process holds. A file this process holds is locked through another
// open of it, so the exclusive lock fails for it as for any other holder's.
// A process of the root's owner or the administrator also takes away the
// strays under the objects' names (folders, links, sockets, FIFOs, files it
// may not open: stray_entries.h), and the names of held files that belong
// elsewhere (belongs_elsewhere; the gate's own lock keeps its other names
// from being locked).
size_t remove_abandoned_files(const fs::path& dir, const struct stat& gate) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return 0;
  const bool strays_too = takes_strays_away();
  size_t removed = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strncmp(entry->d_name, "k_", 2) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    UniqueFd fd;
    if (S_ISREG(st.st_mode)) {
      fd.reset(::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    }
    if (!fd.valid()) {
      // Not a file, or one this process may not open: a stray.
      const bool stray = !S_ISREG(st.st_mode) || errno == EACCES;
      if (strays_too && stray && take_away_entry(::dirfd(folder), entry->d_name, st)) ++removed;
      continue;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (::unlinkat(::dirfd(folder), entry->d_name, 0) == 0) ++removed;
    } else if (strays_too && belongs_elsewhere(fd.get(), st, gate, dir, entry->d_name) &&
               take_away_entry(::dirfd(folder), entry->d_name, st)) {
      ++removed;
    }
  }
  ::closedir(folder);
  return removed;
}

// Never destroyed: a detached thread (a mutex's lock fetch) may drop an
// object's last reference while the process exits, after the static
// destructors have run.
std::mutex g_cache_mutex;
std::map<fs::path, std::weak_ptr<ObjectStorage>>& g_cache = *new std::map<fs::path, std::weak_ptr<ObjectStorage>>;

}  // namespace

uint64_t object_name_hash(std::string_view name) {
  // 64-bit FNV-1a.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

ObjectSharing object_file_sharing(int fd) {
  ObjectHeader h{};
  constexpr size_t kMarked = offsetof(ObjectHeader, sharing) + sizeof h.sharing;
  if (::pread(fd, &h, kMarked, 0) != static_cast<ssize_t>(kMarked) || h.magic != kMagic) return ObjectSharing::kGroup;
  switch (static_cast<ObjectSharing>(h.sharing)) {
    case ObjectSharing::kProtected: return ObjectSharing::kProtected;
    case ObjectSharing::kPartner: return ObjectSharing::kPartner;
    default: return ObjectSharing::kGroup;
  }
}

bool normalise_object_name(std::string_view name, ObjectName& out, DWORD& error) {
  if (starts_with_ignoring_case(name, "global\\")) {
    name.remove_prefix(7);
  } else if (starts_with_ignoring_case(name, "local\\")) {
    name.remove_prefix(6);
  }
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  if (utf8_chars(name) > kMaxNameChars || name.size() > kMaxNameBytes) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  out.name = std::string(name);
  out.file_name = encode_file_name(name);
  return true;
}

ObjectStorage::ObjectStorage(ObjectKind kind, void* header, int guard, uint64_t data_size, Hub* hub, int fd,
                             fs::path path, bool writable)
    : kind_(kind),
      header_(header),
      guard_(guard),
      data_size_(data_size),
      hub_(hub != nullptr ? hub : &own_hub_),
      fd_(fd),
      path_(std::move(path)),
      writable_(writable) {}

ObjectStorage::~ObjectStorage() {
  if (named()) {
    {
      std::lock_guard lock(g_cache_mutex);
      if (auto it = g_cache.find(path_); it != g_cache.end() && it->second.expired()) g_cache.erase(it);
    }
    // The last holder of all removes the file; under the gate nobody can be
    // between opening the file and locking it.
    GateLock gate(path_.parent_path());
    if (gate.locked() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && names_file(path_, fd_)) ::unlink(path_.c_str());
    ::close(fd_);
  }
  if (header_ != nullptr) unmap_header(header_, guard_);
}

void* ObjectStorage::state() const { return header_of(header_)->state; }
uint64_t ObjectStorage::data_size() const { return data_size_; }

uint32_t ObjectStorage::owner_uid() const {
  struct stat st {};
  return named() && ::fstat(fd_, &st) == 0 ? st.st_uid : ::geteuid();
}

std::shared_ptr<ObjectStorage> ObjectStorage::create_private(ObjectKind kind, const Init& init) {
  void* p = ::mmap(nullptr, kHeaderMapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
  ObjectHeader* h = header_of(p);
  h->magic = kMagic;
  h->kind = static_cast<uint32_t>(kind);
  init(h->state);
  return std::shared_ptr<ObjectStorage>(new ObjectStorage(kind, p, -1, 0, nullptr, -1, {}, true));
}

std::shared_ptr<ObjectStorage> ObjectStorage::create_named(ObjectKind kind, std::string_view name, uint64_t data_size,
                                                           const Init& init, bool& existed) {
  return attach(kind, name, data_size, init, existed, {.create = true, .private_to = std::nullopt});
}

std::shared_ptr<ObjectStorage> ObjectStorage::create_exclusive(ObjectKind kind, std::string_view name,
                                                               uint64_t data_size, uint32_t partner, const Init& init) {
  bool existed = false;
  return attach(kind, name, data_size, init, existed, {.create = true, .private_to = partner});
}

std::shared_ptr<ObjectStorage> ObjectStorage::open_named(ObjectKind kind, std::string_view name) {
  bool existed = false;
  return attach(kind, name, 0, {}, existed, {});
}

std::shared_ptr<ObjectStorage> ObjectStorage::create_protected(ObjectKind kind, std::string_view name, const Init& init,
                                                               bool& existed) {
  return attach(kind, name, 0, init, existed, {.create = true, .private_to = std::nullopt, .protect = true});
}

std::shared_ptr<ObjectStorage> ObjectStorage::create_protected_in_turn(ObjectKind kind, std::string_view name,
                                                                       const Init& init, bool& existed) {
  return attach(kind, name, 0, init, existed,
                {.create = true, .private_to = std::nullopt, .protect = true, .in_turn = true});
}

std::shared_ptr<ObjectStorage> ObjectStorage::open_protected(ObjectKind kind, std::string_view name) {
  bool existed = false;
  return attach(kind, name, 0, {}, existed, {.create = false, .private_to = std::nullopt, .protect = true});
}

std::shared_ptr<ObjectStorage> ObjectStorage::attach(ObjectKind kind, std::string_view raw_name, uint64_t data_size,
                                                     const Init& init, bool& existed, const Mode& mode) {
  const bool create = mode.create;
  const std::optional<uint32_t>& private_to = mode.private_to;
  const uint64_t requested_size = data_size;
  ObjectName name;
  DWORD error = ERROR_SUCCESS;
  if (!normalise_object_name(raw_name, name, error)) return fail(error);
  const fs::path dir = SystemRoot::objects_dir();
  const fs::path path = dir / name.file_name;

  // Declared before the lock: should this be the last reference when it is
  // dropped, its destructor takes the lock itself.
  std::shared_ptr<ObjectStorage> live;
  std::lock_guard cache_lock(g_cache_mutex);
  if (auto it = g_cache.find(path); it != g_cache.end() && (live = it->second.lock())) {
    if (private_to) return fail(ERROR_ALREADY_EXISTS);
    if (live->kind_ != kind) return fail(ERROR_INVALID_HANDLE);
    if (mode.protect && !protected_by_trusted(live->fd_)) return fail(ERROR_ACCESS_DENIED);
    existed = true;
    return live;
  }

  if (DWORD refused = sharing_allowed()) return fail(refused);
  Hub* hub = root_hub(dir);
  if (hub == nullptr) return nullptr;
  GateLock gate(dir);
  if (!gate.locked()) return fail(errno == ETIMEDOUT ? ERROR_BUSY : win32_error_from_errno(errno));
  bool writable = true;
  // A file that belongs elsewhere, or one with another name that no one
  // holds, is a stray at this name: such a file is never sized nor
  // initialised here.
  const StrayFile stray_file = [&](int opened, const struct stat& st) {
    return belongs_elsewhere(opened, st, gate.file(), dir, name.file_name) || (st.st_nlink > 1 && unheld(opened)) ||
           (mode.protect && !protected_by_trusted(opened));
  };
  const HeldUntrusted held_untrusted = mode.in_turn ? HeldUntrusted::kLeave : HeldUntrusted::kReplace;
  const auto open_file = [&] {
    if (private_to) return create_exclusive_file(path, *private_to);
    return open_past_strays(
        path,
        [&] {
          return mode.protect ? open_protected_file(path, create, held_untrusted, writable)
                              : open_object_file(path, create);
        },
        stray_file);
  };

  UniqueFd fd;
  void* header = nullptr;
  int guard = -1;
  bool fresh = false;
  // Another user's object of another kind under the name is taken away for
  // the root's owner once, and the name opened again.
  for (bool retaken = false;;) {
    fd.reset(open_file());
    if (fd.get() < 0) return fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : past_strays_error(errno));
    fresh = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (fresh) break;
    // Another process holds the object (or opened the new file first).
    if (private_to) return fail(ERROR_ALREADY_EXISTS);
    if (errno != EWOULDBLOCK || flock_retrying(fd.get(), LOCK_SH | LOCK_NB) != 0) {
      return fail(win32_error_from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(win32_error_from_errno(errno));
    const bool whole = static_cast<uint64_t>(st.st_size) >= kDataOffset;
    // A file mapping's header is read once, here; other objects keep theirs
    // mapped, since their state lives in it.
    ObjectHeader copy{};
    const ObjectHeader* h = &copy;
    if (!whole) {
      copy.magic = 0;
    } else if (kind == ObjectKind::kFileMapping) {
      if (::pread(fd.get(), &copy, sizeof copy, 0) != static_cast<ssize_t>(sizeof copy)) copy.magic = 0;
    } else {
      header = map_header(fd.get(), writable, guard);
      if (header == nullptr) return fail(win32_error_from_errno(errno));
      h = header_of(header);
    }
    // The header is shared: its size is taken once, here, and checked
    // against the file without overflow.
    data_size = h->data_size;
    const HeaderCheck check = check_header(*h, kind, name.name, whole ? st.st_size - kDataOffset : 0);
    if (check == HeaderCheck::kOtherObject) {
      // A file is the object of the name it was opened at: one that a
      // process holds at this name as this kind, but whose header names
      // another object or kind, was written over there (any member may
      // write the group's files). Its kind and name are written back in
      // place and its state kept, so that its holders and the processes
      // after them go on sharing one file; another name that the header
      // gave it (a member's hard link there) is the stray. A file
      // mapping's header is its holders' alone to judge, as its data: it
      // stays refused.
      const std::string named_elsewhere = named_file(*h);
      if (kind != ObjectKind::kFileMapping && held_as(fd.get(), name.file_name, kind) && !untrusted_here(st) &&
          writable && mend_identity(fd.get(), kind, name.name)) {
        take_away_other_name(dir, named_elsewhere, name.file_name, fd.get(), st);
        existed = true;
        break;
      }
      if (header != nullptr) unmap_header(header, guard);
      header = nullptr;
      // Another object under the name. A member's object held under the
      // name of one of the owner's (an event where the owner's mutex goes)
      // would keep the owner from it for as long as the member likes: the
      // owner's processes take the member's file away (the folder is
      // sticky, and theirs); a member's process is told which entry it met.
      if (retaken || !untrusted_here(st) || !take_away_stray(path, st)) return fail(ERROR_INVALID_HANDLE);
      if (!create) return fail(ERROR_FILE_NOT_FOUND);
      retaken = true;
      continue;
    }
    if (check == HeaderCheck::kDamaged) {
      // In a shared root every member may write into the file; a damaged
      // event, mutex or semaphore must not stay unusable for as long as
      // anyone holds it. The file is mended in place, never replaced: its
      // holders go on using it, and a new file under the name would give the
      // next processes an object apart from theirs. A whole header is
      // written anew over the holders' state; a file too short to hold its
      // state gets it back as its creator makes it. A file mapping's data is
      // its holders' alone to judge: it stays refused.
      if (kind == ObjectKind::kFileMapping || mode.protect || !writable) {
        if (header != nullptr) unmap_header(header, guard);
        return fail(ERROR_INVALID_DATA);
      }
      if (header != nullptr) {
        write_header(*header_of(header), kind, name.name);
        data_size = 0;
      } else {
        if (!create) return fail(ERROR_FILE_NOT_FOUND);
        data_size = requested_size;
        header = make_object(fd.get(), kind, name.name, data_size, init, guard);
        if (header == nullptr) return fail(making_error(errno));
      }
    }
    existed = true;
    break;
  }
  if (fresh) {
    // Nobody holds it: a new object, or the file of one whose holders have
    // all gone.
    if (!create) {
      ::unlink(path.c_str());
      return fail(ERROR_FILE_NOT_FOUND);
    }
    // Left by a dead object of another user: the new object gets a file of
    // its own, whose owner names its creator. In a shared root's sticky
    // folder only the root's owner may remove it: the file is used as it
    // stands (its owner still names the other user) until the owner's
    // service reclaims it.
    if (!made_by_self(fd.get()) && ::unlink(path.c_str()) == 0) {
      fd.reset(open_file());
      if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(win32_error_from_errno(errno));
    }
    if (!writable) {
      // A protected object's file of the root's owner (or the
      // administrator) that this process may neither remove nor write (its
      // last holder was a process of a member, which may not remove it
      // either): used as it stands, in the state its holders left it, as
      // the file of any dead object a member may not remove.
      header = dead_protected_header(fd.get(), kind, name.name, guard);
      if (header == nullptr) return fail(ERROR_ACCESS_DENIED);
      existed = true;
    } else {
      header = make_object(fd.get(), kind, name.name, data_size, init, guard);
      if (header == nullptr) {
        const int made_error = errno;
        ::unlink(path.c_str());
        return fail(making_error(made_error));
      }
      existed = false;
      header_of(header)->sharing = static_cast<uint32_t>(mode.protect ? ObjectSharing::kProtected
                                                         : private_to ? ObjectSharing::kPartner
                                                                      : ObjectSharing::kGroup);
      // Objects whose holders were killed left their files: a new object
      // takes them away.
      remove_abandoned_files(dir, gate.file());
    }
    flock_retrying(fd.get(), LOCK_SH);
  }
  mark_held_as(fd.get(), name.file_name, kind);
  auto storage = std::shared_ptr<ObjectStorage>(
      new ObjectStorage(kind, header, guard, data_size, hub, fd.release(), path, writable));
  g_cache[path] = storage;
  return storage;
}

}  // namespace platform::detail

size_t platform::reclaim_abandoned_objects() {
  using namespace platform::detail;
  const fs::path dir = SystemRoot::objects_dir();
  if (const DWORD refused = sharing_allowed()) {
    set_last_error(refused);
    return 0;
  }
  GateLock gate(dir);
  if (!gate.locked()) {
    set_last_error(errno == ETIMEDOUT ? ERROR_BUSY : win32_error_from_errno(errno));
    return 0;
  }
  set_last_error(ERROR_SUCCESS);
  return remove_abandoned_files(dir, gate.file());
}
