// A shared root's named objects against what its members can do in the
// objects folder: one named mutex keeps every process apart whoever made its
// file, and no entry a member puts at an object's name keeps the owner's
// processes from the object.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "object_child.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/named_objects.h"
#include "platform/semaphore.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/stray_entry.h"
#include "shared_root_users.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::plant;
using testing::Stray;

constexpr int kTaken = 0, kTimedOut = 2;

// Whether the calling process takes the named mutex without waiting; a
// taken mutex is given back.
bool takes_mutex(const std::string& name) {
  Mutex mutex = Mutex::create(name, false);
  const DWORD result = mutex ? mutex.wait(0) : WAIT_FAILED;
  return (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) && mutex.release();
}

// A member's process holds the mutex (its holder), or the owner's test
// process does while a member does something to the mutex's file; then a
// process of the owner's, or a second member's after the owner's process
// tried the mutex, must not take it beside the holder, and takes it once
// the holder lets go.
TEST_F(SharedRootAcrossUsers, OneMutexKeepsEveryProcessApartWhoeverMadeItsFile) {
  const uid_t member = user(0), second_member = user(1);
  enum class Holder { kMemberThatMadeTheFile, kOwner, kMemberLockingAllOfTheLockFile };
  enum class Attack { kNone, kCutTheFile, kMadeTheMutexFirst, kMadeAnEventFirst };
  enum class Next { kOwnersProcess, kSecondMemberAfterTheOwner };
  const struct {
    const char* what;
    Holder holder;
    Attack attack;
    Next next;
  } cases[] = {
      {"a member's scan made the file; the owner's next", Holder::kMemberThatMadeTheFile, Attack::kNone,
       Next::kOwnersProcess},
      {"a member's scan made the file; a second member's after the owner's", Holder::kMemberThatMadeTheFile,
       Attack::kNone, Next::kSecondMemberAfterTheOwner},
      {"the owner holds it; a member cut its file", Holder::kOwner, Attack::kCutTheFile, Next::kOwnersProcess},
      {"the owner holds it; a member made it first, then removed its file", Holder::kOwner, Attack::kMadeTheMutexFirst,
       Next::kOwnersProcess},
      {"the owner holds it; a member made an event under its name first", Holder::kOwner, Attack::kMadeAnEventFirst,
       Next::kSecondMemberAfterTheOwner},
      {"a member locks every byte of the root's lock file", Holder::kMemberLockingAllOfTheLockFile, Attack::kNone,
       Next::kSecondMemberAfterTheOwner},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Global\\Apart" + std::to_string(row++) + "_CtrlMutex";
    const fs::path file = testing::mapping_file(name);
    const bool member_first =
        c.holder != Holder::kOwner || c.attack == Attack::kMadeTheMutexFirst || c.attack == Attack::kMadeAnEventFirst;
    Pipe made, ended;
    ASSERT_TRUE(made.made && ended.made);
    std::unique_ptr<testing::ObjectChild> first;
    if (member_first) {
      first = run_as(member, group, [&] {
        if (c.holder == Holder::kMemberLockingAllOfTheLockFile) {
          const int fd = ::open((SystemRoot::objects_dir() / ".hub").c_str(), O_RDWR);
          struct flock all {};
          all.l_type = F_WRLCK;
          all.l_whence = SEEK_SET;
          CHILD_EXPECT(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &all) == 0);
          CHILD_EXPECT(made.give() && ended.take());
          return 0;
        }
        Mutex own_mutex;
        Event own_event;
        if (c.attack == Attack::kMadeAnEventFirst) {
          CHILD_EXPECT(own_event = Event::create(name, true, false));
        } else {
          CHILD_EXPECT(own_mutex = Mutex::create(name, false));
        }
        const bool holds = c.holder == Holder::kMemberThatMadeTheFile;
        CHILD_EXPECT(!holds || own_mutex.wait(0) == WAIT_OBJECT_0);
        CHILD_EXPECT(made.give() && ended.take());
        CHILD_EXPECT(!holds || own_mutex.release());
        return 0;
      });
      ASSERT_TRUE(made.take()) << "the member made nothing";
    }
    Mutex mutex;
    if (c.holder == Holder::kOwner) {
      mutex = Mutex::create(name, false);
      ASSERT_TRUE(mutex);
      ASSERT_EQ(mutex.wait(0), WAIT_OBJECT_0);  // the owner's service is in the scanner
    }
    if (c.holder == Holder::kOwner && first) {
      ASSERT_TRUE(ended.give());
      EXPECT_EQ(first->exit_status(20000), 0) << "the member";
    }
    if (c.attack != Attack::kNone) {
      auto vandal = run_as(member, group, [&] {
        if (c.attack == Attack::kCutTheFile) {
          const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
          CHILD_EXPECT(fd >= 0);
          ::close(fd);
        } else {
          ::unlink(file.c_str());  // refused unless the file is still the member's
        }
        return 0;
      });
      ASSERT_EQ(vandal->exit_status(20000), 0) << "the member";
    }

    const auto next_takes = [&] {
      testing::ObjectChild owners({"take-mutex", name});
      const int owners_result = owners.exit_status(20000);
      if (c.next == Next::kOwnersProcess) return owners_result;
      auto second = run_as(second_member, group, [&] { return takes_mutex(name) ? kTaken : kTimedOut; });
      return second->exit_status(20000);
    };
    EXPECT_EQ(next_takes(), kTimedOut) << "while it is held";
    if (c.holder == Holder::kOwner) {
      ASSERT_TRUE(mutex.release());
    } else {
      ASSERT_TRUE(ended.give());
      EXPECT_EQ(first->exit_status(20000), 0) << "the member";
    }
    EXPECT_EQ(next_takes(), kTaken) << "once the holder let go";
  }
}

// Writes what the calling process said on stderr from here on into a
// memory file, which `said()` reads back.
class CapturedStderr {
 public:
  CapturedStderr() : fd_(::memfd_create("stderr", 0)) { ::dup2(fd_, STDERR_FILENO); }
  std::string said() const {
    std::string text(4096, '\0');
    const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }

 private:
  int fd_;
};

// A member puts a folder (with a file in it), a symbolic link, a socket, a
// FIFO or a file nobody may open at the name of a mutex's file, of the
// device-present event's, or of the objects folder's gate or wake-up word
// (which the owner makes again when they are missing), while nobody holds
// the object. Another
// member's process is refused with a line that names the entry; the owner's
// process takes it away (a folder with entries goes aside whole, within the
// folder) and uses the object, after which the members use it again. The
// same kind of stray at another object's name goes with the owner's sweep.
// Both for an owner who is the administrator and for one who is not, who
// may neither open a member's unreadable file nor empty a member's folder.
TEST_F(SharedRootAcrossUsers, AStrayAtAnObjectsNameStopsNoneOfTheOwnersProcesses) {
  const uid_t member = user(0), other_member = user(1);
  constexpr char kMutex[] = "Global\\Stray_CtrlMutex";
  constexpr char kPresent[] = "Global\\Stray#PRESENT";
  enum class Use { kMutex, kProtectedEvent, kObjectsFolder };
  const struct {
    const char* what;
    Use use;
    const char* entry;  // the name in the objects folder; null for the object's own file
  } names[] = {{"a mutex's file", Use::kMutex, nullptr},
               {"the device-present event's file", Use::kProtectedEvent, nullptr},
               {"the objects folder's gate", Use::kObjectsFolder, ".gate"},
               {"the objects folder's wake-up word", Use::kObjectsFolder, ".hub"}};
  const struct {
    const char* what;
    Stray kind;
  } strays[] = {{"a folder with a file", Stray::kFolderWithAFile},
                {"a symbolic link", Stray::kSymbolicLink},
                {"a socket", Stray::kSocket},
                {"a FIFO", Stray::kFifo},
                {"a file nobody may open", Stray::kUnreadableFile}};
  // Uses the object as the service and the scans do: true when it works.
  const auto uses = [&](Use use, bool owner) {
    switch (use) {
      case Use::kMutex: return takes_mutex(kMutex);
      case Use::kProtectedEvent: {
        Event present = owner ? Event::create_protected(kPresent, true, true) : Event::open_protected(kPresent);
        return present && present.wait(0) == WAIT_OBJECT_0;
      }
      case Use::kObjectsFolder: {
        Event own = Event::create("Global\\Stray_own", true, true);
        return own && own.wait(0) == WAIT_OBJECT_0;
      }
    }
    return false;
  };

  for (const uid_t owner : {uid_t{0}, user(2)}) {
    for (const auto& n : names) {
      for (const auto& s : strays) {
        SCOPED_TRACE(std::string(n.what) + ", " + s.what + ", owner uid " + std::to_string(owner));
        const RootSharedBy root(owner, group);
        ASSERT_TRUE(root.shared());
        const fs::path objects = SystemRoot::objects_dir();
        const fs::path path =
            n.entry ? objects / n.entry : testing::mapping_file(n.use == Use::kMutex ? kMutex : kPresent);
        const fs::path swept = testing::mapping_file("Global\\Stray_other");
        if (n.entry) {
          ASSERT_TRUE(fs::remove(path));  // missing until the owner's next process
        }
        auto planter = run_as(member, group, [&] {
          CHILD_EXPECT(plant(s.kind, path) && plant(s.kind, swept));
          return 0;
        });
        ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";

        auto refused = run_as(other_member, group, [&] {
          const CapturedStderr stderr_text;
          CHILD_EXPECT(!uses(n.use, false));
          CHILD_EXPECT(stderr_text.said().find(path.string()) != std::string::npos);
          return 0;
        });
        EXPECT_EQ(refused->exit_status(20000), 0) << "the other member";
        auto owners = run_as(owner, group, [&] {
          CHILD_EXPECT(uses(n.use, true));
          return 0;
        });
        EXPECT_EQ(owners->exit_status(20000), 0) << "the owner's process";
        // The protected event is the service's while it runs.
        std::unique_ptr<testing::ObjectChild> service;
        Pipe serving, stop;
        if (n.use == Use::kProtectedEvent) {
          service = run_as(owner, group, [&] {
            Event present = Event::create_protected(kPresent, true, true);
            CHILD_EXPECT(present && serving.give() && stop.take());
            return 0;
          });
          ASSERT_TRUE(serving.take());
        }
        auto members = run_as(other_member, group, [&] {
          CHILD_EXPECT(uses(n.use, false));
          return 0;
        });
        EXPECT_EQ(members->exit_status(20000), 0) << "the member's process afterwards";
        if (service) {
          EXPECT_TRUE(stop.give());
          EXPECT_EQ(service->exit_status(20000), 0);
        }
        struct stat st {};
        EXPECT_TRUE(::lstat(swept.c_str(), &st) != 0 && errno == ENOENT) << "swept";
        // The one at the name and the one the sweep met.
        if (s.kind == Stray::kFolderWithAFile) expect_moved_aside(objects, 2);
      }
    }
  }
}

// A member's plain file, which the group may read, at the name of the
// device-present event or of the low-level driver's semaphore while nobody
// holds them: another member's process is refused with a line that names
// the entry, also when it would make the event itself; the owner's process
// takes the file away and uses the object.
TEST_F(SharedRootAcrossUsers, AMembersPlainFileAtAnObjectsNameIsNamedToTheOtherMembers) {
  const uid_t member = user(0), other_member = user(1);
  constexpr char kPresent[] = "Global\\QRM_VID_F4A1_PID_F900#PLAIN_ON";
  constexpr char kSemaphore[] = "Global\\MK900LLD_PLAIN";
  const struct {
    const char* what;
    const char* name;
    std::function<bool(bool owner)> uses;
  } objects[] = {
      {"the device-present event", kPresent,
       [&](bool owner) {
         if (owner) return static_cast<bool>(Event::create_protected(kPresent, true, true));
         return !Event::open_protected(kPresent) && !Event::create_protected_in_turn(kPresent, true, true);
       }},
      {"the low-level driver's semaphore", kSemaphore,
       [&](bool owner) {
         Semaphore semaphore = Semaphore::create(kSemaphore, 1, 1);
         return owner == static_cast<bool>(semaphore);
       }},
  };
  for (const auto& o : objects) {
    SCOPED_TRACE(o.what);
    const fs::path path = testing::mapping_file(o.name);
    auto planter = run_as(member, group, [&] {
      CHILD_EXPECT(plant(Stray::kFile, path));
      return 0;
    });
    ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";
    auto refused = run_as(other_member, group, [&] {
      const CapturedStderr stderr_text;
      CHILD_EXPECT(o.uses(false));
      CHILD_EXPECT(stderr_text.said().find(path.string()) != std::string::npos);
      return 0;
    });
    EXPECT_EQ(refused->exit_status(20000), 0) << "the other member";
    auto owners = run_as(::geteuid(), group, [&] {
      CHILD_EXPECT(o.uses(true));
      return 0;
    });
    EXPECT_EQ(owners->exit_status(20000), 0) << "the owner's process";
  }
}

// A member gives a file that belongs elsewhere a second name at a mutex's
// name while nobody holds the mutex (a hard link, which a member may make of
// any file the group may read and write): the objects folder's gate or
// wake-up word, or the file of an event that the owner's service holds. The
// same at another object's name, which the sweep meets. Another member's
// process is refused with a line that names the entry; the owner's process
// takes only those names away and uses the mutex in a file of its own,
// after which the members use it again. The file keeps its own name and
// use: one gate, a wake-up word of its 8 bytes (never written over with a
// mutex's header), the event as its holder set it. Both for an owner who is
// the administrator and for one who is not.
TEST_F(SharedRootAcrossUsers, AnotherNameOfTheRootsFilesAtAnObjectsNameIsAStray) {
  const uid_t member = user(0), other_member = user(1);
  constexpr char kMutex[] = "Global\\Linked_CtrlMutex";
  constexpr char kHeld[] = "Global\\Linked#HELD";
  constexpr off_t kHubBytes = 8;
  const struct {
    const char* what;
    const char* entry;  // in the objects folder; null for the held event's file
  } targets[] = {{"the gate", ".gate"}, {"the wake-up word", ".hub"}, {"a held event's file", nullptr}};
  for (const uid_t owner : {uid_t{0}, user(2)}) {
    for (const auto& t : targets) {
      SCOPED_TRACE(std::string(t.what) + ", owner uid " + std::to_string(owner));
      const RootSharedBy root(owner, group);
      ASSERT_TRUE(root.shared());
      const fs::path objects = SystemRoot::objects_dir();
      const fs::path target = t.entry ? objects / t.entry : testing::mapping_file(kHeld);
      const fs::path path = testing::mapping_file(kMutex);
      const fs::path swept = testing::mapping_file("Global\\Linked_other");
      Pipe serving, stop;
      ASSERT_TRUE(serving.made && stop.made);
      auto service = run_as(owner, group, [&] {
        Event held = Event::create(kHeld, true, true);
        CHILD_EXPECT(held && serving.give() && stop.take());
        CHILD_EXPECT(held.wait(0) == WAIT_OBJECT_0);
        return 0;
      });
      ASSERT_TRUE(serving.take());
      struct stat original {};
      ASSERT_EQ(::stat(target.c_str(), &original), 0);
      auto linker = run_as(member, group, [&] {
        CHILD_EXPECT(::link(target.c_str(), path.c_str()) == 0 && ::link(target.c_str(), swept.c_str()) == 0);
        return 0;
      });
      ASSERT_EQ(linker->exit_status(20000), 0) << "the member made no link";

      auto refused = run_as(other_member, group, [&] {
        const CapturedStderr stderr_text;
        CHILD_EXPECT(!takes_mutex(kMutex));
        CHILD_EXPECT(stderr_text.said().find(path.string()) != std::string::npos);
        return 0;
      });
      EXPECT_EQ(refused->exit_status(20000), 0) << "the other member";
      auto owners = run_as(owner, group, [&] {
        CHILD_EXPECT(takes_mutex(kMutex));
        return 0;
      });
      EXPECT_EQ(owners->exit_status(20000), 0) << "the owner's process";
      struct stat now {};
      ASSERT_EQ(::stat(target.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, original.st_ino) << "the file keeps its own name";
      EXPECT_EQ(now.st_nlink, 1u) << "its other names are taken away";
      EXPECT_TRUE(::stat(path.c_str(), &now) != 0 || now.st_ino != original.st_ino) << "the mutex's name";
      EXPECT_TRUE(::lstat(swept.c_str(), &now) != 0 && errno == ENOENT) << "swept";
      if (t.entry && std::string(t.entry) == ".hub") {
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_size, kHubBytes);
      }
      auto members = run_as(other_member, group, [&] {
        CHILD_EXPECT(takes_mutex(kMutex));
        Event held = Event::open(kHeld);
        CHILD_EXPECT(held && held.wait(0) == WAIT_OBJECT_0);
        return 0;
      });
      EXPECT_EQ(members->exit_status(20000), 0) << "the member's process afterwards";
      EXPECT_TRUE(stop.give());
      EXPECT_EQ(service->exit_status(20000), 0) << "the owner's service";
    }
  }
}

// A member who puts a folder back at a mutex's name as fast as it can keeps
// the owner's processes from it at most while it goes on: each try of the
// owner's ends at once, taking the mutex or failing busy, and once the
// member stops, the owner's next process takes it.
TEST_F(SharedRootAcrossUsers, AStrayPlantedAgainAndAgainMakesTheNameBusyOnlyWhileItLasts) {
  const uid_t member = user(0);
  constexpr char kName[] = "Global\\Replanted_CtrlMutex";
  const fs::path path = testing::mapping_file(kName);
  ReplantingMember planter(member, group, path);
  ASSERT_TRUE(planter.running());
  for (int i = 0; i < 50; ++i) {
    Mutex mutex = Mutex::create(kName, false);
    if (!mutex) {
      EXPECT_EQ(last_error(), DWORD{ERROR_BUSY});
    } else {
      EXPECT_EQ(mutex.wait(0), WAIT_OBJECT_0);
      EXPECT_TRUE(mutex.release());
    }
  }
  EXPECT_EQ(planter.stop(), 0) << "the member";
  testing::ObjectChild next({"take-mutex", kName});
  EXPECT_EQ(next.exit_status(20000), kTaken);
}

// The first `bytes` bytes of `file`.
std::string head_of(const fs::path& file, size_t bytes) {
  std::string head(bytes, '\0');
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
  if (fd >= 0) ::close(fd);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

// A member writes one byte into the header of a semaphore that the owner's
// process holds (the low-level driver's, taken while it scans): into the
// kind, or into the name, also with a hard link of the file at the name the
// header then names. The next process to open the semaphore, the owner's or
// another member's, writes the header back and uses the semaphore as its
// holder left it, in the same file under its own name: the holder's take
// is still there, and its release is seen. The link is the stray, and goes
// with the owner's sweep.
TEST_F(SharedRootAcrossUsers, AMembersWriteIntoAHeldObjectsHeaderLastsUntilItsNextOpen) {
  const uid_t member = user(0), other_member = user(1);
  constexpr size_t kKindAt = 4;  // after the header's magic number
  enum class Write { kKind, kName, kNameAndLink };
  const struct {
    const char* what;
    Write write;
  } writes[] = {{"the kind", Write::kKind}, {"the name", Write::kName}, {"the name, with a link", Write::kNameAndLink}};
  int row = 0;
  for (const auto& w : writes) {
    for (const bool owner_first : {true, false}) {
      SCOPED_TRACE(std::string(w.what) + (owner_first ? ", the owner's process next" : ", a member's process next"));
      const std::string object = "HeaderWrite" + std::to_string(row++) + "_MK900LLD_HVN9";
      const std::string name = "Global\\" + object;
      const fs::path file = testing::mapping_file(name);
      std::string linked = object;
      linked[0] = 'X';
      const fs::path link = testing::mapping_file("Global\\" + linked);
      Pipe held, release, released;
      ASSERT_TRUE(held.made && release.made && released.made);
      auto holder = run_as(::geteuid(), group, [&] {
        Semaphore scanning = Semaphore::create(name, 1, 1);
        CHILD_EXPECT(scanning && scanning.wait(0) == WAIT_OBJECT_0 && held.give() && release.take());
        CHILD_EXPECT(scanning.release() && released.give() && release.take());
        return 0;
      });
      ASSERT_TRUE(held.take()) << "the holder made no semaphore";
      const size_t name_at = head_of(file, 4096).find(object);
      ASSERT_NE(name_at, std::string::npos);
      // The header up to the end of the name.
      const std::string original = head_of(file, name_at + object.size());
      struct stat own {};
      ASSERT_EQ(::stat(file.c_str(), &own), 0);

      auto vandal = run_as(member, group, [&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        const char byte = w.write == Write::kKind ? 1 : 'X';
        CHILD_EXPECT(fd >= 0 && ::pwrite(fd, &byte, 1, w.write == Write::kKind ? kKindAt : name_at) == 1);
        CHILD_EXPECT(w.write != Write::kNameAndLink || ::link(file.c_str(), link.c_str()) == 0);
        return 0;
      });
      ASSERT_EQ(vandal->exit_status(20000), 0) << "the member";

      // The holder's take stands for every opener until it lets go.
      const auto opens_taken = [&](uid_t user) {
        auto opener = run_as(user, group, [&] {
          Semaphore seen = Semaphore::open(name);
          CHILD_EXPECT(seen && seen.wait(0) == WAIT_TIMEOUT);
          return 0;
        });
        return opener->exit_status(20000);
      };
      EXPECT_EQ(opens_taken(owner_first ? ::geteuid() : other_member), 0) << "the next opener";
      EXPECT_EQ(opens_taken(owner_first ? other_member : ::geteuid()), 0) << "the opener after it";
      EXPECT_EQ(head_of(file, original.size()), original) << "the header written back";
      struct stat now {};
      ASSERT_EQ(::stat(file.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, own.st_ino) << "the semaphore's own name";

      ASSERT_TRUE(release.give());
      ASSERT_TRUE(released.take());
      auto after = run_as(other_member, group, [&] {
        Semaphore seen = Semaphore::open(name);
        CHILD_EXPECT(seen && seen.wait(0) == WAIT_OBJECT_0 && seen.release());
        return 0;
      });
      EXPECT_EQ(after->exit_status(20000), 0) << "the holder's release seen";
      reclaim_abandoned_objects();
      EXPECT_TRUE(::lstat(link.c_str(), &now) != 0 && errno == ENOENT) << "the link";
      ASSERT_TRUE(release.give());
      EXPECT_EQ(holder->exit_status(20000), 0) << "the holder";
    }
  }
}

}  // namespace
}  // namespace platform
