// A system root shared with a group: the modes of its folders and files, the
// refusal of a process that cannot use the group, and (as root) processes of
// several users sharing kernel objects, mappings and sockets.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "object_child.h"
#include "platform/caller_identity.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/still_image.h"
#include "platform/event.h"
#include "platform/event_log.h"
#include "platform/file.h"
#include "platform/file_mapping.h"
#include "platform/message_queue.h"
#include "platform/mutex.h"
#include "platform/named_objects.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/program_run.h"
#include "platform/testing/stray_entry.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/user_ids.h"
#include "platform/unix_socket.h"
#include "platform/wide_string.h"
#include "shared_root_users.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::plant;
using testing::Stray;

constexpr char kInterfacePath[] = "\\\\?\\usb#vid_f4a1&pid_f900#share1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

struct Found {
  mode_t mode;
  gid_t gid;
};

Found found(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777, st.st_gid};
}

void expect_mode(const fs::path& path, mode_t mode, std::optional<gid_t> gid = std::nullopt) {
  const Found f = found(path);
  EXPECT_EQ(f.mode, mode) << path << std::oct << " is 0" << f.mode;
  if (gid) {
    EXPECT_EQ(f.gid, *gid) << path;
  }
}

// The process's umask for the object's life.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

void write_config(const std::string& group) {
  std::ofstream(SystemRoot::location() / "root.ini") << "[Sharing]\r\nGroup=" << group << "\r\n";
}

// The kernel objects, a listening socket, an emulator's registration and a
// registry value, so that the files behind them exist.
struct SharedThings {
  SharedThings() {
    EXPECT_TRUE(event = Event::create("Global\\share-event", true, false));
    EXPECT_TRUE(mapping = FileMapping::create("share-mapping", 4096));
    EXPECT_EQ(listen_unix(SystemRoot::run_dir() / "share.sock", socket), ERROR_SUCCESS);
    EXPECT_EQ(emulator::Registration::create(kInterfacePath, registration), ERROR_SUCCESS);
    if (registration) {
      EXPECT_EQ(registration->publish(true), ERROR_SUCCESS);
    }
    RegKey key;
    EXPECT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Share"), ERROR_SUCCESS);
    EXPECT_EQ(key.set_dword("Value", 1), ERROR_SUCCESS);
  }
  Event event;
  FileMapping mapping;
  UniqueFd socket;
  std::unique_ptr<emulator::Registration> registration;
};

// Every file the things above made.
std::vector<fs::path> shared_files() {
  const fs::path objects = SystemRoot::objects_dir(), run = SystemRoot::run_dir();
  const fs::path db = SystemRoot::registry_db();
  return {objects / ".gate",
          objects / ".hub",
          objects / "k_share-event",
          objects / "k_share-mapping",
          run / "share.sock",
          run / "stillimage-share1.lock",
          run / "stillimage-share1.status",
          db,
          db.native() + "-wal",
          db.native() + "-shm"};
}

// The members read the machine's registry and status files, and cannot
// open an emulator's lock; the rest they also write.
mode_t shared_file_mode(const fs::path& file) {
  if (file.extension() == ".lock") return 0600;
  const bool read_only = file.native().starts_with(SystemRoot::registry_db().native()) || file.extension() == ".status";
  return read_only ? 0640 : 0660;
}

struct FolderMode {
  fs::path (*folder)();
  mode_t shared;
  bool grouped;
};
const FolderMode kFolderModes[] = {
    {SystemRoot::root, 0750, true},
    {SystemRoot::objects_dir, 03770, true},
    {SystemRoot::run_dir, 03770, true},
    {SystemRoot::com_dir, 03770, true},
    {SystemRoot::services_dir, 03770, true},
    {SystemRoot::common_app_data_dir, 03770, true},
    {SystemRoot::event_log_dir, 0755, false},
    {SystemRoot::diagnostics_dir, 0755, false},
    {SystemRoot::temp_dir, 03770, true},
    {SystemRoot::users_dir, 0750, true},
    {SystemRoot::windows_dir, 0755, false},
    {SystemRoot::system_dir, 0755, false},
    {SystemRoot::twain_dir, 0755, false},
    {SystemRoot::program_files_dir, 0755, false},
    {SystemRoot::common_files_dir, 0755, false},
};

// The root's folders and files as the platform makes them, private and
// shared with the process's own group, under a umask that would take the
// group's bits away.
TEST(RootSharing, FoldersAndFilesGetTheModesOfTheSetting) {
  const gid_t own = ::getegid();
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "private");
    testing::TempRoot root;
    if (shared) write_config(std::to_string(own));
    Umask mask(077);
    std::string problem;
    ASSERT_TRUE(SystemRoot::check(problem)) << problem;
    for (const FolderMode& folder : kFolderModes) {
      // The root itself existed before its configuration file: left alone.
      const bool made = folder.folder != SystemRoot::root;
      expect_mode(folder.folder(), shared && made ? folder.shared : 0700,
                  shared && made && folder.grouped ? std::optional(own) : std::nullopt);
    }
    SharedThings things;
    for (const fs::path& file : shared_files()) {
      if (shared) {
        expect_mode(file, shared_file_mode(file), own);
      } else if (file.filename() != "share.sock" && file.parent_path() != SystemRoot::root()) {
        expect_mode(file, 0600);  // as before: sockets and the registry are left to the folder
      }
    }
  }
}

TEST(RootSharing, SharingAnExistingRootBringsItsFoldersAndFiles) {
  testing::TempRoot root;
  const gid_t own = ::getegid();
  std::unique_ptr<SharedThings> things(new SharedThings);
  // A service's lock as an earlier version made it, readable by all: the
  // members would hold it and keep the service from starting.
  const fs::path service_lock = SystemRoot::services_dir() / "testservice.lock";
  std::ofstream(service_lock) << "";
  ASSERT_EQ(::chmod(service_lock.c_str(), 0644), 0);
  // Its log, which members may read but never add lines to, as an
  // emulator's.
  const fs::path service_log = SystemRoot::services_dir() / "testservice.log";
  const fs::path emulator_log = SystemRoot::run_dir() / "stillimage-share1.log";
  for (const fs::path& log : {service_log, emulator_log}) std::ofstream(log) << "";
  ASSERT_EQ(::chmod(emulator_log.c_str(), 0644), 0);
  std::string problem;
  ASSERT_TRUE(SystemRoot::share_with_group(std::to_string(own), problem)) << problem;
  expect_mode(service_lock, 0600, own);
  expect_mode(service_log, 0640, own);
  expect_mode(emulator_log, 0640, own);
  for (const FolderMode& folder : kFolderModes) {
    expect_mode(folder.folder(), folder.shared, folder.grouped ? std::optional(own) : std::nullopt);
  }
  for (const fs::path& file : shared_files()) expect_mode(file, shared_file_mode(file), own);
  expect_mode(SystemRoot::config_file(), 0640, own);
  ASSERT_TRUE(SystemRoot::check(problem)) << problem;

  // The setting is read again after the change: new objects are the group's.
  things.reset();
  Semaphore semaphore = Semaphore::create("share-semaphore", 0, 1);
  ASSERT_TRUE(semaphore);
  expect_mode(SystemRoot::objects_dir() / "k_share-semaphore", 0660, own);

  // A folder below the root that only the group may write stays refused
  // when the group is another one.
  ASSERT_EQ(::chown(SystemRoot::root().c_str(), static_cast<uid_t>(-1), own), 0);
  ASSERT_EQ(::chmod(SystemRoot::windows_dir().c_str(), 0775), 0);
  EXPECT_FALSE(SystemRoot::check(problem));
  EXPECT_NE(problem.find("Windows"), std::string::npos) << problem;
}

// A root shared after its objects and run files were made (each of them
// 0600 in the private root), then shared again, with the same group and (as
// the administrator) another: each file gets and keeps the mode its maker
// meant, never one read off its mode. The protected event stays the group's
// to read alone and opens as protected; an exclusive mapping stays its
// creator's; a local server's locks stay their owner's alone.
TEST(RootSharing, SharingAgainKeepsEachFilesOwnProtection) {
  testing::TempRoot root;
  Event present = Event::create_protected("share-present", true, true);
  Event ordinary = Event::create("share-ordinary", true, false);
  FileMapping exclusive = FileMapping::create_exclusive("share-exclusive", 4096, ::geteuid());
  ASSERT_TRUE(present && ordinary && exclusive);
  const fs::path objects = SystemRoot::objects_dir(), com = SystemRoot::com_dir();
  const std::string clsid = "{5E0B7C21-9A4D-4C3E-8F61-2D7A9B0C4E15}";
  for (const char* suffix : {".lock", ".start"}) {
    const fs::path lock = com / (clsid + suffix);
    std::ofstream(lock) << "";
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  }
  const struct {
    fs::path file;
    mode_t mode;
    bool grouped;
  } files[] = {
      {objects / "k_share-present", 0640, true},    {objects / "k_share-ordinary", 0660, true},
      {objects / "k_share-exclusive", 0600, false}, {com / (clsid + ".lock"), 0600, true},
      {com / (clsid + ".start"), 0600, true},
  };
  std::vector<gid_t> groups{::getegid(), ::getegid()};
  if (::geteuid() == 0) groups.push_back(testing::unused_group(64100));
  for (const gid_t group : groups) {
    SCOPED_TRACE("group " + std::to_string(group));
    std::string problem;
    ASSERT_TRUE(SystemRoot::share_with_group(std::to_string(group), problem)) << problem;
    for (const auto& f : files) expect_mode(f.file, f.mode, f.grouped ? std::optional(group) : std::nullopt);
    EXPECT_TRUE(Event::open_protected("share-present"));
    EXPECT_TRUE(Event::open("share-ordinary"));
  }
}

// A failure met part-way (here the registry, which is no database) says the
// file and what the share had changed before it.
TEST(RootSharing, AFailurePartWaySaysWhatWasChangedBeforeIt) {
  testing::TempRoot root;
  std::ofstream(SystemRoot::registry_db()) << "not a database";
  ASSERT_EQ(::chmod(SystemRoot::registry_db().c_str(), 0600), 0);
  std::string problem;
  EXPECT_FALSE(SystemRoot::share_with_group(std::to_string(::getegid()), problem));
  EXPECT_TRUE(problem.starts_with(SystemRoot::registry_db().string() + ": cannot share (error ")) << problem;
  EXPECT_NE(problem.find("(changed before: " + SystemRoot::config_file().string() + ", "), std::string::npos)
      << problem;
}

// A group nobody has, or (unless the test runs as the administrator) one
// the process is not a member of: shared objects are refused, with the
// reason said once, and nothing falls back to private files.
TEST(RootSharing, AProcessThatCannotUseTheGroupIsRefused) {
  std::vector<std::string> groups = {"mk900-no-such-group"};
  if (::geteuid() != 0) {
    gid_t other = 0;  // the administrator's group, of which a test user is not a member
    while (other == ::getegid()) ++other;
    groups.push_back(std::to_string(other));
  }
  ::testing::internal::CaptureStderr();
  for (const std::string& group : groups) {
    SCOPED_TRACE(group);
    testing::TempRoot root;
    write_config(group);
    EXPECT_FALSE(Event::create("refused", true, false));
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
    UniqueFd socket;
    EXPECT_EQ(listen_unix(SystemRoot::run_dir() / "refused.sock", socket), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(SystemRoot::run_dir() / "refused.sock"));
    std::string problem;
    EXPECT_FALSE(SystemRoot::share_with_group(group, problem));
    EXPECT_NE(problem.find(group), std::string::npos) << problem;
    EXPECT_TRUE(fs::is_empty(SystemRoot::objects_dir()));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("mk900-no-such-group"), std::string::npos) << said;
  EXPECT_EQ(said.find("mk900: "), said.rfind("mk900: ")) << "said once: " << said;
}

// --- Several users (needs root to take other user ids) ---

using testing::unused_group;
using testing::unused_user;

TEST_F(SharedRootAcrossUsers, MembersShareObjectsAndSocketsAndAnOutsiderIsRefused) {
  const uid_t creator = user(0), member = user(1), outsider = user(2);
  const gid_t outsider_group = unused_group(group + 1);
  const fs::path socket_path = SystemRoot::run_dir() / "server.sock";

  // The creator says when its objects exist; the test says when the creator
  // has ended.
  int ready[2], ended[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(ended), 0);
  // The creator makes every object, holds one mutex and a mapping until it
  // dies, and checks who connected to its socket.
  auto first = run_as(creator, group, [&] {
    Event event = Event::create("Global\\shared-event", true, false);
    Semaphore semaphore = Semaphore::create("Global\\shared-semaphore", 0, 1);
    Mutex mutex = Mutex::create("Global\\shared-mutex", false);
    Mutex abandoned = Mutex::create("Global\\abandoned-mutex", true);
    FileMapping mapping = FileMapping::create("shared-mapping", 4096);
    FileMapping left = FileMapping::create("left-mapping", 4096);
    CHILD_EXPECT(event && semaphore && mutex && abandoned && mapping && left);
    MappedView view = mapping.map_view(MapAccess::kReadWrite);
    CHILD_EXPECT(view);
    std::memcpy(view.data(), "from the creator", 17);
    UniqueFd listener;
    CHILD_EXPECT(listen_unix(socket_path, listener) == ERROR_SUCCESS);
    CHILD_EXPECT(::write(ready[1], "r", 1) == 1);
    CHILD_EXPECT(wait_readable(listener.get(), 20000));
    UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
    PeerCredentials peer;
    CHILD_EXPECT(connection.valid() && peer_credentials(connection.get(), peer) == ERROR_SUCCESS);
    CHILD_EXPECT(peer.uid == member && peer.gid == group);
    CHILD_EXPECT(event.wait(10000) == WAIT_OBJECT_0);
    CHILD_EXPECT(semaphore.wait(10000) == WAIT_OBJECT_0);
    ::_exit(0);  // still owning the mutex, still holding the mapping
  });
  char byte = 0;
  ASSERT_TRUE(wait_readable(ready[0], 20000) && ::read(ready[0], &byte, 1) == 1) << "the creator did not start";

  auto stranger = run_as(outsider, outsider_group, [&] {
    CHILD_EXPECT(!Event::open("Global\\shared-event") && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(!FileMapping::open("shared-mapping", MapAccess::kRead) && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(!Mutex::create("Global\\outsider-mutex", false) && last_error() == ERROR_ACCESS_DENIED);
    UniqueFd connection;
    CHILD_EXPECT(connect_unix(socket_path, connection) == ERROR_ACCESS_DENIED);
    return 0;
  });
  EXPECT_EQ(stranger->exit_status(), 0) << "the outsider";

  auto second = run_as(member, group, [&] {
    Event event = Event::open("Global\\shared-event");
    Semaphore semaphore = Semaphore::open("Global\\shared-semaphore");
    Mutex mutex = Mutex::open("Global\\shared-mutex");
    Mutex abandoned = Mutex::open("Global\\abandoned-mutex");
    FileMapping mapping = FileMapping::open("shared-mapping", MapAccess::kReadWrite);
    CHILD_EXPECT(event && semaphore && mutex && abandoned && mapping);
    CHILD_EXPECT(mapping.owner_uid() == creator);
    MappedView view = mapping.map_view(MapAccess::kReadWrite);
    CHILD_EXPECT(view && std::memcmp(view.data(), "from the creator", 17) == 0);
    CHILD_EXPECT(mutex.wait(10000) == WAIT_OBJECT_0 && mutex.release());
    UniqueFd connection;
    CHILD_EXPECT(connect_unix(socket_path, connection) == ERROR_SUCCESS);
    CHILD_EXPECT(event.set() && semaphore.release());
    CHILD_EXPECT(abandoned.wait(10000) == WAIT_ABANDONED);
    CHILD_EXPECT(wait_readable(ended[0], 20000));
    // The creator died holding this one: the name is free and a new mapping
    // works, in the creator's file, which the sticky folder keeps this user
    // from replacing.
    FileMapping again = FileMapping::create("left-mapping", 4096);
    CHILD_EXPECT(again && last_error() == ERROR_SUCCESS && again.owner_uid() == creator);
    MappedView fresh = again.map_view(MapAccess::kReadWrite);
    CHILD_EXPECT(fresh && fresh.data()[0] == std::byte{0});
    return 0;
  });
  EXPECT_EQ(first->exit_status(20000), 0) << "the creator";
  EXPECT_EQ(::write(ended[1], "e", 1), 1);
  EXPECT_EQ(second->exit_status(20000), 0) << "the second member";
  // The member could not remove the creator's file either when it let go:
  // the root's owner reclaims it, and the name then gives a member a file
  // of their own.
  const fs::path left = testing::mapping_file("left-mapping");
  EXPECT_TRUE(fs::exists(left));
  EXPECT_GE(reclaim_abandoned_objects(), 1u);
  EXPECT_FALSE(fs::exists(left));
  auto third = run_as(member, group, [&] {
    FileMapping again = FileMapping::create("left-mapping", 4096);
    CHILD_EXPECT(again && last_error() == ERROR_SUCCESS && again.owner_uid() == member);
    return 0;
  });
  EXPECT_EQ(third->exit_status(20000), 0) << "the member again";
  for (int fd : {ready[0], ready[1], ended[0], ended[1]}) ::close(fd);
}

// A mapping made for one partner (as a client makes its buffers for the
// service's user) opens for its creator and that partner alone; another
// member neither opens it, by name or by file, nor hands the creator a
// mapping it made first under a name the creator asks for.
TEST_F(SharedRootAcrossUsers, APrivateMappingOpensForItsCreatorAndPartnerOnly) {
  const uid_t creator = user(0), partner = user(1), intruder = user(2);
  int squatted[2], made[2], ended[2];
  ASSERT_EQ(::pipe(squatted), 0);
  ASSERT_EQ(::pipe(made), 0);
  ASSERT_EQ(::pipe(ended), 0);
  char byte = 0;

  auto squatter = run_as(intruder, group, [&] {
    FileMapping first = FileMapping::create("squatted", 4096);
    CHILD_EXPECT(first && ::write(squatted[1], "s", 1) == 1);
    CHILD_EXPECT(wait_readable(ended[0], 30000));
    return 0;
  });
  ASSERT_TRUE(wait_readable(squatted[0], 20000) && ::read(squatted[0], &byte, 1) == 1) << "the squatter failed";
  auto owner = run_as(creator, group, [&] {
    CHILD_EXPECT(!FileMapping::create_exclusive("squatted", 4096, partner) && last_error() == ERROR_ALREADY_EXISTS);
    FileMapping mapping = FileMapping::create_exclusive("private", 4096, partner);
    CHILD_EXPECT(mapping && mapping.owner_uid() == creator);
    CHILD_EXPECT(!FileMapping::create_exclusive("private", 4096, partner) && last_error() == ERROR_ALREADY_EXISTS);
    MappedView view = mapping.map_view(MapAccess::kReadWrite);
    CHILD_EXPECT(view);
    std::memcpy(view.data(), "the creator's", 14);
    CHILD_EXPECT(::write(made[1], "m", 1) == 1);
    CHILD_EXPECT(wait_readable(ended[0], 30000));
    return std::memcmp(view.data(), "the partner's", 14) == 0 ? 0 : 3;
  });
  ASSERT_TRUE(wait_readable(made[0], 20000) && ::read(made[0], &byte, 1) == 1) << "the creator failed";

  auto other = run_as(intruder, group, [&] {
    CHILD_EXPECT(!FileMapping::open("private", MapAccess::kRead) && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(!FileMapping::create("private", 4096) && last_error() == ERROR_ACCESS_DENIED);
    const fs::path file = testing::mapping_file("private");
    CHILD_EXPECT(::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES);
    return 0;
  });
  EXPECT_EQ(other->exit_status(20000), 0) << "the other member";
  auto served = run_as(partner, group, [&] {
    FileMapping mapping = FileMapping::open("private", MapAccess::kReadWrite);
    CHILD_EXPECT(mapping);
    MappedView view = mapping.map_view(MapAccess::kReadWrite);
    CHILD_EXPECT(view && std::memcmp(view.data(), "the creator's", 14) == 0);
    std::memcpy(view.data(), "the partner's", 14);
    return 0;
  });
  EXPECT_EQ(served->exit_status(20000), 0) << "the partner";
  EXPECT_EQ(::write(ended[1], "ee", 2), 2);
  EXPECT_EQ(owner->exit_status(20000), 0) << "the creator";
  EXPECT_EQ(squatter->exit_status(20000), 0) << "the squatter";
  for (int fd : {squatted[0], squatted[1], made[0], made[1], ended[0], ended[1]}) ::close(fd);
}

// What a member does to the files of the owner's shared objects.
enum class Scribble { kTruncate, kFill };

// A member of the group truncates or fills with 0xFF the files of the
// owner's event, tracked semaphore and mutex (the last two held by the
// owner meanwhile) and the root's wake-up word: the owner's releases and
// waits still end, the waits within their time-out, nothing crashes, and the
// member's own objects still work.
TEST_F(SharedRootAcrossUsers, AMembersScribbleOnSharedStateLeavesTheOwnersWaitsBounded) {
  const uid_t member = user(0);
  for (const Scribble scribble : {Scribble::kTruncate, Scribble::kFill}) {
    SCOPED_TRACE(scribble == Scribble::kTruncate ? "truncated" : "filled");
    ReachableRoot root;
    ASSERT_TRUE(root.made());
    std::string problem;
    ASSERT_TRUE(SystemRoot::share_with_group(std::to_string(group), problem)) << problem;
    Event event = Event::create("Global\\owner-event", false, false);
    Semaphore semaphore = Semaphore::create("Global\\owner-semaphore", 1, 1, SemaphoreHolders::tracked);
    Mutex mutex = Mutex::create("Global\\owner-mutex", false);
    ASSERT_TRUE(event && semaphore && mutex);
    // Held while the member writes: giving them back must not trust the
    // state either.
    ASSERT_EQ(mutex.wait(0), WAIT_OBJECT_0);
    ASSERT_EQ(semaphore.wait(0), WAIT_OBJECT_0);
    const std::vector<fs::path> files = {testing::mapping_file("owner-event"), testing::mapping_file("owner-semaphore"),
                                         testing::mapping_file("owner-mutex"), SystemRoot::objects_dir() / ".hub"};

    auto vandal = run_as(member, group, [&] {
      for (const fs::path& file : files) {
        const int fd = ::open(file.c_str(), O_RDWR);
        CHILD_EXPECT(fd >= 0);
        if (scribble == Scribble::kTruncate) {
          CHILD_EXPECT(::ftruncate(fd, 0) == 0);
        } else {
          const std::vector<char> garbage(4096, '\xFF');
          CHILD_EXPECT(::pwrite(fd, garbage.data(), garbage.size(), 0) == ssize_t(garbage.size()));
        }
        ::close(fd);
      }
      Event own = Event::create("Global\\member-event", true, true);
      CHILD_EXPECT(own && own.wait(1000) == WAIT_OBJECT_0);
      return 0;
    });
    EXPECT_EQ(vandal->exit_status(20000), 0) << "the member";

    // Whatever they answer, the calls come back and nothing faults.
    mutex.release();
    semaphore.release(1);
    event.wait(200);
    event.set();
    for (Waitable* waited : {static_cast<Waitable*>(&semaphore), static_cast<Waitable*>(&mutex)}) {
      const DWORD result = waited->wait(200);
      EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_ABANDONED || result == WAIT_TIMEOUT ||
                  result == WAIT_FAILED)
          << result;
    }
    semaphore.release(1);
    mutex.release();
    Waitable* both[] = {&event, &semaphore};
    wait_for_any(both, 200);
    EXPECT_TRUE(Event::create("Global\\owner-after", true, true).wait(1000) == WAIT_OBJECT_0);
  }
}

// A member that holds the gate of the objects folder delays the owner's
// creation of an object only within a bound, which then fails with
// ERROR_BUSY (the objects are in use, not out of memory or gone); once the
// member lets go, it works.
TEST_F(SharedRootAcrossUsers, AMemberHoldingTheObjectsGateDelaysTheOwnerWithinABound) {
  const uid_t member = user(0);
  ASSERT_TRUE(Event::create("Global\\first", true, false));  // makes the gate
  int held[2], ended[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(ended), 0);
  auto holder = run_as(member, group, [&] {
    const int fd = ::open((SystemRoot::objects_dir() / ".gate").c_str(), O_RDONLY);
    CHILD_EXPECT(fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(held[1], "h", 1) == 1);
    CHILD_EXPECT(wait_readable(ended[0], 30000));
    return 0;
  });
  char byte = 0;
  ASSERT_TRUE(wait_readable(held[0], 20000) && ::read(held[0], &byte, 1) == 1) << "the member did not take the gate";
  EXPECT_FALSE(Event::create("Global\\delayed", true, false));
  EXPECT_EQ(last_error(), ERROR_BUSY);
  EXPECT_EQ(::write(ended[1], "e", 1), 1);
  EXPECT_EQ(holder->exit_status(20000), 0) << "the member";
  EXPECT_TRUE(Event::create("Global\\delayed", true, false));
  for (int fd : {held[0], held[1], ended[0], ended[1]}) ::close(fd);
}

// A member damages the file of an object the owner holds: four bytes over
// its header, or the file cut to them. The owner's next process that opens
// the object by name does not fail for as long as the holder lives, and the
// two share the file: the header is written anew over the holder's state,
// and a file too short for its state gets back its creator's state, one
// count free, in place.
TEST_F(SharedRootAcrossUsers, AMembersDamageToAHeldObjectsFileLastsNoLongerThanTheMember) {
  const uid_t member = user(0);
  constexpr int kTaken = 0, kTimedOut = 2;
  const struct {
    const char* name;
    int open_flags;
    // What the owner's next process gets of it while the owner has it, and
    // (-1: not asked) once the owner let it go.
    int while_held, after_release;
  } cases[] = {{"header overwritten", O_WRONLY, kTimedOut, kTaken},
               {"file cut to four bytes", O_WRONLY | O_TRUNC, kTaken, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Global\\MK900LLD_") + (c.after_release == kTaken ? "written" : "cut");
    Semaphore held = Semaphore::create(name, 1, 1, SemaphoreHolders::tracked);
    ASSERT_TRUE(held);
    ASSERT_EQ(held.wait(0), WAIT_OBJECT_0);  // the owner's service has the scanner
    const fs::path file = testing::mapping_file(name);
    auto vandal = run_as(member, group, [&] {
      const int fd = ::open(file.c_str(), c.open_flags);
      CHILD_EXPECT(fd >= 0 && ::write(fd, "\xFF\xFF\xFF\xFF", 4) == 4);
      ::close(fd);
      return 0;
    });
    ASSERT_EQ(vandal->exit_status(20000), 0) << "the member";

    // The owner's road: a process of its own that opens the object as the
    // low-level driver does.
    testing::ObjectChild road({"take-any-semaphore", name});
    EXPECT_EQ(road.exit_status(20000), c.while_held) << "while the owner has it";
    if (c.after_release >= 0) {
      ASSERT_TRUE(held.release());
      testing::ObjectChild next({"take-any-semaphore", name});
      EXPECT_EQ(next.exit_status(20000), c.after_release) << "once the owner let it go";
    }
  }
}

// A member writes into the file of the owner's named mutex the state it had
// while the owner's main thread held it (the owner word names a thread, which
// anyone can read in /proc) and ends. The main thread runs on, as a
// service's does, so the word names a running thread; yet the owner's other
// threads and processes take the mutex within the bound, and so does the
// named thread itself, after which the mutex is an ordinary free one again.
TEST_F(SharedRootAcrossUsers, AMembersForgedMutexOwnerLastsNoLongerThanTheMember) {
  const uid_t member = user(0);
  constexpr DWORD kBoundMs = 10000;
  Mutex mutex = Mutex::create("Global\\forged_CtrlMutex", false);
  ASSERT_TRUE(mutex);
  const fs::path file = testing::mapping_file("Global\\forged_CtrlMutex");
  std::string held(4096, '\0');
  ASSERT_EQ(mutex.wait(0), WAIT_OBJECT_0);
  {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.read(held.data(), std::streamsize(held.size()))) << file;
  }
  ASSERT_TRUE(mutex.release());

  const auto taken = [](DWORD result) { return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED; };
  const auto take_and_release = [&] {
    const DWORD result = mutex.wait(kBoundMs);
    if (taken(result)) mutex.release();
    return result;
  };
  const struct {
    const char* waiter;
    std::function<DWORD()> take;
  } cases[] = {
      {"another thread of the owner",
       [&] {
         DWORD result = WAIT_FAILED;
         std::thread([&] { result = take_and_release(); }).join();
         return result;
       }},
      {"another process of the owner",
       [&] {
         testing::ObjectChild other([&] { return int(take_and_release()); });
         return DWORD(other.exit_status(int(kBoundMs) + 5000));
       }},
      {"the thread the word names", take_and_release},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiter);
    auto forger = run_as(member, group, [&] {
      const int fd = ::open(file.c_str(), O_WRONLY);
      CHILD_EXPECT(fd >= 0 && ::pwrite(fd, held.data(), held.size(), 0) == ssize_t(held.size()));
      ::close(fd);
      return 0;
    });
    ASSERT_EQ(forger->exit_status(20000), 0) << "the member";
    EXPECT_TRUE(taken(c.take()));
    DWORD after = WAIT_FAILED;
    std::thread([&] {
      after = mutex.wait(0);
      if (taken(after)) mutex.release();
    }).join();
    EXPECT_EQ(after, WAIT_OBJECT_0) << "free again";
  }
}

// A member reads the machine's registry and keeps a hive of its own; every
// change it tries to the machine's settings is refused, the database file
// among them, and its own classes reach no other user.
TEST_F(SharedRootAcrossUsers, AMemberReadsTheMachinesRegistryAndChangesOnlyItsOwnHive) {
  const uid_t member = user(0);
  std::string problem;
  ASSERT_TRUE(SystemRoot::make_user_folder(member, problem)) << problem;
  const std::string owners_class = "CLSID\\{11111111-0000-0000-0000-000000000001}\\InprocServer32";
  const std::string members_class = "CLSID\\{11111111-0000-0000-0000-000000000002}\\InprocServer32";
  {
    RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scanner\\Settings"), ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("SavePath", "/owner"), ERROR_SUCCESS);
    ASSERT_EQ(key.create(HKEY_CLASSES_ROOT, owners_class), ERROR_SUCCESS);
    ASSERT_EQ(key.set_string("", "owner.so"), ERROR_SUCCESS);
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, "Software\\Owner"), ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword("Private", 1), ERROR_SUCCESS);
  }

  auto child = run_as(member, group, [&] {
    std::string text;
    RegKey key;
    CHILD_EXPECT(key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scanner\\Settings") == ERROR_SUCCESS);
    CHILD_EXPECT(key.get_string("SavePath", text) == ERROR_SUCCESS && text == "/owner");
    CHILD_EXPECT(key.open(HKEY_CLASSES_ROOT, owners_class) == ERROR_SUCCESS);
    CHILD_EXPECT(key.get_string("", text) == ERROR_SUCCESS && text == "owner.so");
    CHILD_EXPECT(key.open(HKEY_CURRENT_USER, "Software\\Owner") == ERROR_FILE_NOT_FOUND);
    // The machine's settings, through every road a change takes.
    const std::function<LONG()> attacks[] = {
        [] {
          RegKey k;
          LONG rc = k.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scanner\\Settings", KEY_ALL_ACCESS);
          return rc ? rc : k.set_string("SavePath", "/member");
        },
        [] {
          RegKey k;
          LONG rc = k.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scanner\\Settings", KEY_ALL_ACCESS);
          return rc ? rc : k.delete_value("SavePath");
        },
        [] { return RegKey(HKEY_LOCAL_MACHINE).delete_key("SOFTWARE\\Scanner"); },
        [] { return RegKey().create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Planted"); },
        [&] {
          RegKey k;
          LONG rc = k.open(HKEY_CLASSES_ROOT, owners_class, KEY_ALL_ACCESS);
          return rc ? rc : k.set_string("", "member.so");
        },
    };
    for (const auto& attack : attacks) CHILD_EXPECT(attack() == ERROR_ACCESS_DENIED);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = SystemRoot::registry_db().native() + suffix;
      CHILD_EXPECT(::open(file.c_str(), O_RDWR) < 0 && errno == EACCES);
    }
    // Its own hive, and its own classes in its view.
    CHILD_EXPECT(key.create(HKEY_CURRENT_USER, "Software\\Classes\\" + members_class) == ERROR_SUCCESS);
    CHILD_EXPECT(key.set_string("", "member.so") == ERROR_SUCCESS);
    CHILD_EXPECT(key.open(HKEY_CLASSES_ROOT, members_class) == ERROR_SUCCESS);
    CHILD_EXPECT(key.get_string("", text) == ERROR_SUCCESS && text == "member.so");
    return 0;
  });
  ASSERT_EQ(child->exit_status(20000), 0) << "the member";
  RegKey key;
  std::string text;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scanner\\Settings"), ERROR_SUCCESS);
  EXPECT_EQ(key.get_string("SavePath", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "/owner");
  ASSERT_EQ(key.open(HKEY_CLASSES_ROOT, owners_class), ERROR_SUCCESS);
  EXPECT_EQ(key.get_string("", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "owner.so");
  EXPECT_EQ(key.open(HKEY_CLASSES_ROOT, members_class), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Planted"), ERROR_FILE_NOT_FOUND);
}

// The device-present event as its service keeps it: a member waits on it
// but sets or resets it neither by call nor through its file; once the
// service is gone, an event a member makes under the name is believed by
// no other user, and the owner's service replaces it. The member's own
// events work.
TEST_F(SharedRootAcrossUsers, AMemberWaitsOnTheServicesEventButNeitherSetsNorFakesIt) {
  const uid_t member = user(0), other = user(1);
  constexpr char kName[] = "Global\\QRM_VID_F4A1_PID_F900#SHARE1_ON";
  Pipe made, watched;
  ASSERT_TRUE(made.made && watched.made);
  // The service's process, which says at its end whether the event is
  // still set.
  auto service = run_as(::geteuid(), group, [&] {
    Event present = Event::create_protected(kName, true, true);
    CHILD_EXPECT(present && made.give() && watched.take());
    return present.wait(0) == WAIT_OBJECT_0 ? 0 : 3;
  });
  ASSERT_TRUE(made.take()) << "the service made no event";
  auto watcher = run_as(member, group, [&] {
    Event seen = Event::open_protected(kName);
    CHILD_EXPECT(seen && seen.wait(1000) == WAIT_OBJECT_0);
    CHILD_EXPECT(!seen.reset() && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(!Event::create(kName, true, false).reset() && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(::open(testing::mapping_file(kName).c_str(), O_RDWR) < 0 && errno == EACCES);
    Event own = Event::create_protected("Global\\member-own", false, true);
    CHILD_EXPECT(own && own.wait(1000) == WAIT_OBJECT_0 && own.set());
    return 0;
  });
  EXPECT_EQ(watcher->exit_status(20000), 0) << "the member";
  EXPECT_TRUE(watched.give());
  EXPECT_EQ(service->exit_status(20000), 0) << "the service's event changed";

  Pipe planted, ended;
  ASSERT_TRUE(planted.made && ended.made);
  auto planter = run_as(member, group, [&] {
    Event fake = Event::create_protected(kName, true, true);
    CHILD_EXPECT(fake && planted.give() && ended.take());
    return 0;
  });
  ASSERT_TRUE(planted.take()) << "the member made no event";
  auto believer = run_as(other, group, [&] {
    CHILD_EXPECT(!Event::open_protected(kName) && last_error() == ERROR_ACCESS_DENIED);
    return 0;
  });
  EXPECT_EQ(believer->exit_status(20000), 0) << "the other member";
  EXPECT_FALSE(Event::open_protected(kName));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  Event replaced = Event::create_protected(kName, true, false);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(last_error(), ERROR_SUCCESS) << "joined the member's event";
  EXPECT_EQ(replaced.wait(0), WAIT_TIMEOUT);
  EXPECT_TRUE(ended.give());
  EXPECT_EQ(planter->exit_status(20000), 0) << "the member";
}

// A launcher's button event, made for the service's user (here another uid,
// as when the root's owner is not the administrator): the service opens and
// sets it and the launcher sees the press, while another member can neither
// open it, so neither presses the button nor takes a press away, nor make
// one of the name; its own button event works.
TEST_F(SharedRootAcrossUsers, AMemberNeitherPressesNorTakesAwayAnotherMembersButton) {
  const uid_t launcher_user = user(0), other = user(1), service_user = user(2);
  constexpr char kName[] = "Global\\{01374A39-52F6-4686-BF5B-123406380A82}!MK 900!SIMPLEX:F1!0";
  Pipe made, tried, checked;
  ASSERT_TRUE(made.made && tried.made && checked.made);
  auto launcher = run_as(launcher_user, group, [&] {
    Event button = Event::create_exclusive(kName, false, false, service_user);
    CHILD_EXPECT(button && made.give() && tried.take());
    CHILD_EXPECT(button.wait(0) == WAIT_TIMEOUT && checked.give());
    CHILD_EXPECT(button.wait(20000) == WAIT_OBJECT_0);
    return 0;
  });
  ASSERT_TRUE(made.take()) << "the launcher made no event";
  auto intruder = run_as(other, group, [&] {
    CHILD_EXPECT(!Event::open(kName) && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(!Event::create(kName, false, true) && last_error() == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(!Event::create_exclusive(kName, false, true, other) && last_error() == ERROR_ALREADY_EXISTS);
    CHILD_EXPECT(::open(testing::mapping_file(kName).c_str(), O_RDONLY) < 0 && errno == EACCES);
    Event own = Event::create_exclusive("Global\\member-button", false, false, service_user);
    CHILD_EXPECT(own && own.set() && own.wait(1000) == WAIT_OBJECT_0);
    return 0;
  });
  EXPECT_EQ(intruder->exit_status(20000), 0) << "the other member";
  EXPECT_TRUE(tried.give());
  ASSERT_TRUE(checked.take()) << "the launcher saw a press nobody made";
  auto service = run_as(service_user, group, [&] {
    Event button = Event::open(kName);
    CHILD_EXPECT(button && button.set());
    return 0;
  });
  EXPECT_EQ(service->exit_status(20000), 0) << "the service";
  EXPECT_EQ(launcher->exit_status(20000), 0) << "the launcher";
}

// The objects folder's gate and wake-up word are the owner's from the share
// on: a member neither makes them first nor replaces them (which would split
// the root's processes over two gates, or two wake-up words so that a wait
// misses its wake-up). Ones a member made (in a root shared before) are
// refused by members and replaced by the owner's next process.
TEST_F(SharedRootAcrossUsers, TheObjectsGateAndWakeUpWordAreTheOwners) {
  const uid_t member = user(0);
  const fs::path objects = SystemRoot::objects_dir();
  const auto owners = [&] {
    struct stat gate {
    }, hub{};
    return ::lstat((objects / ".gate").c_str(), &gate) == 0 && ::lstat((objects / ".hub").c_str(), &hub) == 0 &&
           gate.st_uid == ::geteuid() && hub.st_uid == ::geteuid();
  };
  auto taker = run_as(member, group, [&] {
    for (const char* name : {".gate", ".hub"}) {
      const fs::path file = objects / name;
      CHILD_EXPECT(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660) < 0 && errno == EEXIST);
      CHILD_EXPECT(::rename(file.c_str(), (objects / "moved").c_str()) != 0 && errno == EPERM);
    }
    Event own = Event::create("Global\\member-own", true, true);
    CHILD_EXPECT(own && own.wait(1000) == WAIT_OBJECT_0);
    return 0;
  });
  EXPECT_EQ(taker->exit_status(20000), 0) << "the member";
  EXPECT_TRUE(owners());

  for (const char* name : {".gate", ".hub"}) fs::remove(objects / name);
  auto planter = run_as(member, group, [&] {
    for (const char* name : {".gate", ".hub"}) {
      const int fd = ::open((objects / name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
      CHILD_EXPECT(fd >= 0 && ::close(fd) == 0);
    }
    CHILD_EXPECT(!Event::create("Global\\member-own", true, true) && last_error() == ERROR_ACCESS_DENIED);
    return 0;
  });
  EXPECT_EQ(planter->exit_status(20000), 0) << "the member";
  auto owner = run_as(::geteuid(), group, [&] {
    Event own = Event::create("Global\\owner-own", true, true);
    CHILD_EXPECT(own && own.wait(1000) == WAIT_OBJECT_0);
    return 0;
  });
  EXPECT_EQ(owner->exit_status(20000), 0) << "the owner's next process";
  EXPECT_TRUE(owners());
}

// No member makes another user's folder in Users first, which would leave
// that user without a registry of their own: the owner makes each member's
// folder, and each keeps their own hive. A folder another user holds under
// a user's name is refused, never given away.
TEST_F(SharedRootAcrossUsers, AMemberCannotTakeAnotherUsersFolder) {
  const uid_t squatter = user(0), victim = user(1), squatted = user(2);
  std::string problem;
  ASSERT_TRUE(SystemRoot::make_user_folder(squatter, problem)) << problem;
  auto taker = run_as(squatter, group, [&] {
    const fs::path taken = SystemRoot::users_dir() / std::to_string(victim);
    CHILD_EXPECT(::mkdir(taken.c_str(), 0700) != 0 && errno == EACCES);
    RegKey key;
    CHILD_EXPECT(key.create(HKEY_CURRENT_USER, "Software\\Squatter") == ERROR_SUCCESS);
    return 0;
  });
  EXPECT_EQ(taker->exit_status(20000), 0) << "the squatter";
  // Until the owner makes their folder, a member's hive is empty and
  // refuses changes, while the machine's classes still serve them.
  const std::string owners_class = "CLSID\\{11111111-0000-0000-0000-000000000003}";
  ASSERT_EQ(RegKey().create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + owners_class), ERROR_SUCCESS);
  auto folderless = run_as(victim, group, [&] {
    RegKey key;
    CHILD_EXPECT(key.create(HKEY_CURRENT_USER, "Software\\Victim") == ERROR_ACCESS_DENIED);
    CHILD_EXPECT(key.open(HKEY_CLASSES_ROOT, owners_class) == ERROR_SUCCESS);
    return 0;
  });
  EXPECT_EQ(folderless->exit_status(20000), 0) << "the member without a folder";
  ASSERT_TRUE(SystemRoot::make_user_folder(victim, problem)) << problem;
  auto owner = run_as(victim, group, [&] {
    RegKey key;
    CHILD_EXPECT(key.create(HKEY_CURRENT_USER, "Software\\Victim") == ERROR_SUCCESS);
    CHILD_EXPECT(key.open(HKEY_CURRENT_USER, "Software\\Squatter") == ERROR_FILE_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(owner->exit_status(20000), 0) << "the folder's user";

  const fs::path held = SystemRoot::users_dir() / std::to_string(squatted);
  ASSERT_EQ(::mkdir(held.c_str(), 0700), 0);
  ASSERT_EQ(::chown(held.c_str(), squatter, group), 0);
  EXPECT_FALSE(SystemRoot::make_user_folder(squatted, problem));
  EXPECT_NE(problem.find("belongs to another user (uid " + std::to_string(squatter) + ")"), std::string::npos)
      << problem;
  struct stat st {};
  EXPECT_TRUE(::lstat(held.c_str(), &st) == 0 && st.st_uid == squatter && (st.st_mode & 07777) == 0700);
}

// Every entry under `root`, the root too, with its mode, owner and group,
// and a file's size and a hash of its bytes.
std::map<std::string, std::string> contents_of(const fs::path& root) {
  std::map<std::string, std::string> contents;
  const auto add = [&](const fs::path& path) {
    struct stat st {};
    std::string& seen = contents[path.string()];
    if (::lstat(path.c_str(), &st) != 0) return;
    seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (!S_ISREG(st.st_mode)) return;
    const std::string bytes(std::istreambuf_iterator<char>(std::ifstream(path).rdbuf()), {});
    seen += " " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  };
  add(root);
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) add(entry.path());
  return contents;
}

// A share that is refused for who runs it writes nothing: the administrator
// on another user's root (with its group, or another), and a member on the
// owner's, leave it byte for byte and mode for mode as it was.
TEST_F(SharedRootAcrossUsers, ARefusedShareLeavesTheRootAsItWas) {
  const uid_t owner = user(0), member = user(1);
  const RootSharedBy root(owner, group);
  ASSERT_TRUE(root.shared());
  const std::map<std::string, std::string> before = contents_of(SystemRoot::location());
  const std::string owners = "belongs to another user (uid " + std::to_string(owner) + ")";
  const struct {
    const char* who;
    uid_t uid;
    gid_t group;
    std::string says;
  } cases[] = {
      {"the administrator", 0, group, owners},
      {"the administrator, another group", 0, unused_group(group + 1), owners},
      {"a member", member, group, owners + ", who alone shares it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto sharer = run_as(c.uid, group, [&] {
      std::string problem;
      const bool shared = SystemRoot::share_with_group(std::to_string(c.group), problem);
      if (problem.find(c.says) == std::string::npos) std::fprintf(stderr, "said: %s\n", problem.c_str());
      CHILD_EXPECT(!shared && problem.find(c.says) != std::string::npos);
      return 0;
    });
    EXPECT_EQ(sharer->exit_status(20000), 0);
    EXPECT_EQ(contents_of(SystemRoot::location()), before);
  }
}

// The owner's event log and diagnostics folders (the latter with the
// diagnostics configuration) are the owner's from the share on: a member
// neither makes them first, nor moves them away, nor writes in them, so the
// owner's log goes on there. The member's own data in common data works.
TEST_F(SharedRootAcrossUsers, TheOwnersLogAndDiagnosticsFoldersStayTheOwners) {
  const uid_t member = user(0);
  const fs::path data = SystemRoot::common_app_data_dir();
  auto taker = run_as(member, group, [&] {
    for (const fs::path& folder : {data / "EventLog", data / "Halvorn", data / "Halvorn" / "Diagnostics"}) {
      CHILD_EXPECT(::mkdir(folder.c_str(), 0755) != 0 && errno == EEXIST);
      CHILD_EXPECT(::rename(folder.c_str(), (data / "moved").c_str()) != 0);
    }
    for (const fs::path& file :
         {data / "EventLog" / "Application.log", data / "Halvorn" / "Diagnostics" / "DiagConfig.conf"}) {
      CHILD_EXPECT(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) < 0 && errno == EACCES);
    }
    CHILD_EXPECT(::mkdir((data / "member-data").c_str(), 0700) == 0);
    return 0;
  });
  EXPECT_EQ(taker->exit_status(20000), 0) << "the member";
  HEVENTLOG log = RegisterEventSourceW(nullptr, u"Owner");
  ASSERT_NE(log, nullptr);
  const WCHAR* strings[] = {u"still logging"};
  EXPECT_TRUE(ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(log);
  std::ifstream written(SystemRoot::event_log_dir() / "Application.log");
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("still logging"), std::string::npos) << text;
}

// A service of the owner's, registered in the service database while the
// object lives (or, with `kept`, for good): by default "Planted", which no
// program serves (a test holds its lock to make it seem to run), or one that
// the test service program serves. With `registered`, the one another
// process of the owner's registered.
struct OwnersService {
  explicit OwnersService(const std::string& name = "Planted", bool served = false, bool registered = false)
      : name(name), kept(registered) {
    const fs::path program = SystemRoot::windows_dir() / (name + ".exe");
    if (served && !registered) {
      testing::install_program("mk900-test-service", program);
    } else if (!registered) {
      std::ofstream(program) << "";
    }
    const std::u16string wide = to_utf16(name);
    const std::u16string image = to_utf16("\"" + program.string() + "\"");
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    service = registered ? OpenServiceW(manager, wide.c_str(), SERVICE_ALL_ACCESS)
                         : CreateServiceW(manager, wide.c_str(), wide.c_str(), SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                          image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ~OwnersService() {
    if (service) {
      if (!kept) DeleteService(service);
      CloseServiceHandle(service);
    }
    if (manager) CloseServiceHandle(manager);
  }
  // <name in lower case>.<suffix> in the services folder.
  fs::path file(const char* suffix) const {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return SystemRoot::services_dir() / (lower + "." + suffix);
  }
  bool hold_lock(UniqueFd& lock) const {
    lock.reset(::open(file("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    return lock.valid() && ::flock(lock.get(), LOCK_EX) == 0;
  }
  // The state the owner's query reports once it is `state` or 20 s passed.
  DWORD await_state(DWORD state) const {
    SERVICE_STATUS status{};
    for (int i = 0; i < 2000 && QueryServiceStatus(service, &status) && status.dwCurrentState != state; ++i) {
      pause();
    }
    return status.dwCurrentState;
  }
  // Lets 10 ms pass, running the calls posted to the thread's queue
  // meanwhile. A wait for no object fails at once, in a process without a
  // queue too, so the wait is for an event nobody sets.
  static void pause() {
    Event never = Event::create(true, false);
    Waitable* waited[] = {&never};
    pumping_wait(waited, 10);
  }
  // Stops the service and waits until its process has ended (it reports
  // STOPPED on its way out), so that it may start again.
  bool stop() const {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status) || await_state(SERVICE_STOPPED) != SERVICE_STOPPED) {
      return false;
    }
    for (int i = 0; i < 2000; ++i) {
      UniqueFd lock(::open(file("lock").c_str(), O_RDONLY | O_CLOEXEC));
      if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
      pause();
    }
    return false;
  }
  std::string name;
  bool kept;
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
};

// A member's socket put in place of the owner's service control socket or
// of an emulated scanner's is refused by the owner's client, which says why;
// the member's own use of the names goes on as before.
TEST_F(SharedRootAcrossUsers, AMembersSocketInPlaceOfTheOwnersServerIsRefused) {
  const uid_t member = user(0);

  // The owner's service, seen running (its lock held) but for its socket.
  OwnersService owners;
  ASSERT_TRUE(owners.service);
  UniqueFd lock;
  ASSERT_TRUE(owners.hold_lock(lock));
  // The owner's emulated scanner, registered but for its socket.
  std::unique_ptr<emulator::Registration> registration;
  ASSERT_EQ(emulator::Registration::create(kInterfacePath, registration), ERROR_SUCCESS);
  ASSERT_EQ(registration->publish(true), ERROR_SUCCESS);

  struct Case {
    const char* name;
    fs::path socket;
    std::function<DWORD()> reach;
  } cases[] = {
      {"the service's control socket", SystemRoot::services_dir() / "planted.sock",
       [&] {
         SERVICE_STATUS status{};
         return ControlService(owners.service, SERVICE_CONTROL_INTERROGATE, &status) ? ERROR_SUCCESS : last_error();
       }},
      {"an emulated scanner's socket", registration->socket_path(),
       [] {
         DWORD error = ERROR_SUCCESS;
         return StillImageDevice::open(kInterfacePath, StillImageDevice::Mode::normal, error) ? ERROR_SUCCESS : error;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2], ended[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(ended), 0);
    auto impostor = run_as(member, group, [&] {
      UniqueFd listener;
      CHILD_EXPECT(listen_unix(c.socket, listener) == ERROR_SUCCESS);
      CHILD_EXPECT(::write(ready[1], "r", 1) == 1);
      CHILD_EXPECT(wait_readable(ended[0], 20000));
      return 0;
    });
    char byte = 0;
    ASSERT_TRUE(wait_readable(ready[0], 20000) && ::read(ready[0], &byte, 1) == 1) << "the impostor did not bind";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.reach(), ERROR_ACCESS_DENIED);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refusing the server at " + c.socket.string() + ": it runs as uid " + std::to_string(member)),
              std::string::npos)
        << said;
    EXPECT_EQ(::write(ended[1], "e", 1), 1);
    EXPECT_EQ(impostor->exit_status(20000), 0) << "the impostor";
    for (int fd : {ready[0], ready[1], ended[0], ended[1]}) ::close(fd);
  }
}

// FIFOs a member put at an emulated scanner's lock and status file while no
// emulator ran hold up no listing of the scanners: the owner's and another
// member's find none, at once, where opening either would wait for the
// FIFO's other end.
TEST_F(SharedRootAcrossUsers, AMembersFifosAtAnEmulatorsNamesHoldUpNoListing) {
  const uid_t member = user(0), other_member = user(1);
  const fs::path base = SystemRoot::run_dir() / "stillimage-share1";
  auto planter = run_as(member, group, [&] {
    for (const char* suffix : {".lock", ".status"}) CHILD_EXPECT(plant(Stray::kFifo, base.string() + suffix));
    return 0;
  });
  ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";
  for (const uid_t lister : {::geteuid(), other_member}) {
    auto listing = run_as(lister, group, [] { return emulator::list_endpoints().empty() ? 0 : 1; });
    EXPECT_EQ(listing->exit_status(20000), 0) << "uid " << lister;
  }
}

// A member puts a FIFO that the group may read (0640) at the name of a log
// or trace the root's programs keep in the run folder while it is free. The
// owner's process and another member's that append to it as their own
// output, or append to or read it as a file of the root's, are refused at
// once and leave it as it is, where opening it would wait for the FIFO's
// other end.
TEST_F(SharedRootAcrossUsers, AMembersFifoAtALogsNameHoldsUpNoOpen) {
  const uid_t member = user(0), other_member = user(1);
  const fs::path log = SystemRoot::run_dir() / "mk900-twain-ds.log";
  auto planter = run_as(member, group, [&] {
    CHILD_EXPECT(plant(Stray::kFifo, log));
    return 0;
  });
  ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";
  const FileOptions own_output{.append = true, .own_output = true};
  const FileOptions roots_log{.follow_links = false, .append = true, .plain_file = true};
  const FileOptions roots_log_read{.follow_links = false, .plain_file = true};
  const struct {
    const char* what;
    FileAccess access;
    FileCreation creation;
    const FileOptions& options;
  } opens[] = {{"appends as its own output", FileAccess::write, FileCreation::open_always, own_output},
               {"appends as the root's file", FileAccess::write, FileCreation::open_always, roots_log},
               {"reads as the root's file", FileAccess::read, FileCreation::open_existing, roots_log_read}};
  for (const uid_t opener : {::geteuid(), other_member}) {
    for (const auto& o : opens) {
      SCOPED_TRACE(std::string(o.what) + ", uid " + std::to_string(opener));
      auto opening = run_as(opener, group, [&] {
        CHILD_EXPECT(!File::open(log, o.access, o.creation, o.options) && last_error() == ERROR_ACCESS_DENIED);
        return 0;
      });
      EXPECT_EQ(opening->exit_status(20000), 0);
      struct stat st {};
      EXPECT_TRUE(::lstat(log.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
  }
}

// A member's lock or status file in place of the owner's service's is not
// believed: the service's state stays what its owner's files say.
TEST_F(SharedRootAcrossUsers, AMembersServiceFilesDoNotFakeTheServicesState) {
  const uid_t member = user(0);
  OwnersService owners;
  ASSERT_TRUE(owners.service);
  struct Case {
    const char* name;
    bool owner_runs;      // the owner's service holds its lock
    const char* planted;  // the member's file
    DWORD state;          // what the owner's query says
  } cases[] = {
      {"a status file saying paused", true, "planted.status", SERVICE_START_PENDING},
      {"a lock held for a stopped service", false, "planted.lock", SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd lock;
    if (c.owner_runs) {
      ASSERT_TRUE(owners.hold_lock(lock));
    } else {
      fs::remove(owners.file("lock"));
    }
    int ready[2], ended[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(ended), 0);
    const fs::path planted = SystemRoot::services_dir() / c.planted;
    auto faker = run_as(member, group, [&] {
      UniqueFd file(::open(planted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
      const SERVICE_STATUS paused{SERVICE_WIN32_OWN_PROCESS, SERVICE_PAUSED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
      CHILD_EXPECT(file.valid() && ::write(file.get(), &paused, sizeof paused) == sizeof paused);
      CHILD_EXPECT(::flock(file.get(), LOCK_EX) == 0);
      CHILD_EXPECT(::write(ready[1], "r", 1) == 1);
      CHILD_EXPECT(wait_readable(ended[0], 20000));
      return 0;
    });
    char byte = 0;
    ASSERT_TRUE(wait_readable(ready[0], 20000) && ::read(ready[0], &byte, 1) == 1) << "the member did not plant";
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(owners.service, &status));
    EXPECT_EQ(status.dwCurrentState, c.state);
    EXPECT_EQ(::write(ended[1], "e", 1), 1);
    EXPECT_EQ(faker->exit_status(20000), 0) << "the member";
    fs::remove(planted);
    for (int fd : {ready[0], ready[1], ended[0], ended[1]}) ::close(fd);
  }
}

// Whatever a member puts under the names of the owner's service while they
// are free (before the service first ran, or since its start removed them):
// a file of its own, a folder with a file in it, a symbolic link, a socket,
// a FIFO or a file nobody may open, at the service's lock, log, status file
// or control socket, no longer keeps it from starting: the owner's start
// takes the entry away (a folder with entries goes aside whole, within the
// folder), and the service runs and stops. Both for an owner who is the
// administrator and for one who is not, who may neither open the member's
// unreadable file nor empty its folder.
TEST_F(SharedRootAcrossUsers, AMembersFilesUnderTheServicesNamesDoNotKeepItFromStarting) {
  const uid_t member = user(0);
  const char* const suffixes[] = {"lock", "log", "status", "sock"};
  // The test service and the platform library, for an owner who may not
  // enter the build.
  const testing::ReachableProgram program("mk900-test-service");
  ASSERT_FALSE(program.path().empty()) << program.error();
  const auto reach_program = [&] {
    const fs::path bin = program.path().parent_path();
    return ::setenv("MK900_BUILD_BIN", bin.c_str(), 1) == 0 &&
           ::setenv("MK900_BUILD_LIB", (bin.parent_path() / "lib").c_str(), 1) == 0;
  };
  for (const uid_t owner : {uid_t{0}, user(1)}) {
    const RootSharedBy root(owner, group);
    ASSERT_TRUE(root.shared());
    auto installer = run_as(owner, group, [&] {
      CHILD_EXPECT(reach_program());
      OwnersService owners("TestService", true);
      CHILD_EXPECT(owners.service);
      owners.kept = true;
      return 0;
    });
    ASSERT_EQ(installer->exit_status(20000), 0) << "the owner's service is not registered";
    const fs::path services = SystemRoot::services_dir();
    const auto file = [&](const char* suffix) { return services / ("testservice." + std::string(suffix)); };
    for (const char* suffix : suffixes) {
      for (const auto& s : testing::kStrayKinds) {
        SCOPED_TRACE(std::string(s.what) + " at the service's " + suffix + ", owner uid " + std::to_string(owner));
        // The names are free, as before the service first ran.
        for (const char* name : suffixes) fs::remove_all(file(name));
        for (const std::string& name : entries(services, "aside-")) fs::remove_all(services / name);
        auto planter = run_as(member, group, [&] {
          CHILD_EXPECT(plant(s.kind, file(suffix)));
          return 0;
        });
        ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";
        auto starter = run_as(owner, group, [&] {
          OwnersService owners("TestService", true, true);
          CHILD_EXPECT(StartServiceW(owners.service, 0, nullptr));
          SERVICE_STATUS status{};
          CHILD_EXPECT(QueryServiceStatus(owners.service, &status) && status.dwCurrentState == SERVICE_RUNNING);
          CHILD_EXPECT(owners.stop());
          return 0;
        });
        EXPECT_EQ(starter->exit_status(30000), 0) << "the owner's start";
        if (s.kind == Stray::kFolderWithAFile) expect_moved_aside(services, 1);
      }
    }
  }
}

// A folder a member put at the name to which the owner's service's full log
// moves aside keeps the log from growing past its bound no longer: the
// owner's start moves the folder aside (whole, within the folder) and the
// log to that name.
TEST_F(SharedRootAcrossUsers, AMembersFolderAtTheServicesOldLogKeepsItsLogWithinItsBound) {
  const uid_t member = user(0);
  OwnersService owners("TestService", true);
  ASSERT_TRUE(owners.service);
  // A first run makes the log, which then fills up.
  ASSERT_TRUE(StartServiceW(owners.service, 0, nullptr)) << last_error();
  ASSERT_TRUE(owners.stop());
  std::ofstream(owners.file("log"), std::ios::app) << std::string(1 << 20, 'x');
  auto planter = run_as(member, group, [&] {
    CHILD_EXPECT(plant(Stray::kFolderWithAFile, owners.file("log.old")));
    return 0;
  });
  ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";
  EXPECT_TRUE(StartServiceW(owners.service, 0, nullptr)) << last_error();
  EXPECT_TRUE(owners.stop());
  EXPECT_TRUE(fs::is_regular_file(owners.file("log.old")));
  EXPECT_LT(fs::file_size(owners.file("log")), 1u << 20);
  const std::vector<std::string> aside = entries(SystemRoot::services_dir(), "aside-");
  EXPECT_EQ(aside.size(), 1u) << "the folder moved aside";
}

// A member that holds every file it can open under the names of the owner's
// service neither keeps the owner's start from working nor makes its own
// query lie: the service runs after the start and is stopped after the stop,
// also when its process was killed and left its last report behind.
TEST_F(SharedRootAcrossUsers, AMemberHoldingTheServicesFilesNeitherHoldsItOffNorFakesItsState) {
  const uid_t member = user(0);
  OwnersService owners("TestService", true);
  ASSERT_TRUE(owners.service);
  // A first run leaves the service's files behind.
  ASSERT_TRUE(StartServiceW(owners.service, 0, nullptr)) << last_error();
  ASSERT_TRUE(owners.stop());
  int asks[2], answers[2];
  ASSERT_EQ(::pipe(asks), 0);
  ASSERT_EQ(::pipe(answers), 0);
  // Answers each 'q' with the state its query reports, until 'e'.
  auto holder = run_as(member, group, [&] {
    std::vector<UniqueFd> held;
    for (const char* suffix : {"lock", "status", "log"}) {
      UniqueFd file(::open(owners.file(suffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) held.push_back(std::move(file));
    }
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager ? OpenServiceW(manager, u"TestService", SERVICE_QUERY_STATUS) : nullptr;
    CHILD_EXPECT(service);
    char ask = 0;
    while (::read(asks[0], &ask, 1) == 1 && ask == 'q') {
      SERVICE_STATUS status{};
      const DWORD state = QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
      CHILD_EXPECT(::write(answers[1], &state, sizeof state) == sizeof state);
    }
    return 0;
  });
  auto members_view = [&] {
    DWORD state = 0;
    if (::write(asks[1], "q", 1) != 1 || !wait_readable(answers[0], 20000) ||
        ::read(answers[0], &state, sizeof state) != sizeof state) {
      return DWORD{0};
    }
    return state;
  };
  EXPECT_EQ(members_view(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(StartServiceW(owners.service, 0, nullptr)) << last_error();
  EXPECT_EQ(members_view(), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(owners.stop());
  EXPECT_EQ(members_view(), static_cast<DWORD>(SERVICE_STOPPED));

  EXPECT_TRUE(StartServiceW(owners.service, 0, nullptr)) << last_error();
  EXPECT_EQ(members_view(), static_cast<DWORD>(SERVICE_RUNNING));
  UniqueFd control;
  PeerCredentials server;
  ASSERT_EQ(connect_unix(owners.file("sock"), control), ERROR_SUCCESS);
  ASSERT_EQ(peer_credentials(control.get(), server), ERROR_SUCCESS);
  control.reset();
  ASSERT_EQ(::kill(static_cast<pid_t>(server.pid), SIGKILL), 0);
  EXPECT_EQ(owners.await_state(SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(members_view(), static_cast<DWORD>(SERVICE_STOPPED));

  EXPECT_EQ(::write(asks[1], "e", 1), 1);
  EXPECT_EQ(holder->exit_status(20000), 0) << "the member";
  for (int fd : {asks[0], asks[1], answers[0], answers[1]}) ::close(fd);
}

// {7C2D9E41-3B5A-4F68-9D17-E0A4B6C8D2F3}
constexpr CLSID kSharedClass{0x7C2D9E41, 0x3B5A, 0x4F68, {0x9D, 0x17, 0xE0, 0xA4, 0xB6, 0xC8, 0xD2, 0xF3}};
// Its endpoint's file name in the COM folder.
constexpr char kSharedEndpoint[] = "{7C2D9E41-3B5A-4F68-9D17-E0A4B6C8D2F3}.sock";

// A class object that remembers who locked it.
class LockRecorder final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT LockServer(BOOL) override {
    caller = caller_identity();
    return S_OK;
  }
  std::optional<CallerIdentity> caller;
};

// The shared class's object, as a client of a new multithreaded apartment
// gets it.
HRESULT get_shared_class(IClassFactory** factory) {
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return E_UNEXPECTED;
  return CoGetClassObject(kSharedClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                          reinterpret_cast<void**>(factory));
}

// LockServer(TRUE) on the shared class's running server, as a client of a
// new multithreaded apartment: the first failure met.
HRESULT lock_shared_class() {
  IClassFactory* factory = nullptr;
  HRESULT hr = get_shared_class(&factory);
  if (FAILED(hr)) return hr;
  hr = factory->LockServer(TRUE);
  factory->Release();
  return hr;
}

// A child's body: the root's owner's server of the shared class, which
// writes a byte to `ready` once registered and serves until `ended` is
// readable.
int serve_shared_class(int ready, int ended) {
  CHILD_EXPECT(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK);
  LockRecorder factory;
  DWORD cookie = 0;
  CHILD_EXPECT(CoRegisterClassObject(kSharedClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie) == S_OK);
  CHILD_EXPECT(::write(ready, "r", 1) == 1);
  while (!wait_readable(ended, 0)) pumping_wait({}, 50);
  CHILD_EXPECT(CoRevokeClassObject(cookie) == S_OK);
  return 0;
}

// A member reaches a COM endpoint that the root's owner registered; another
// member can register none (the class's lock is the owner's), and one it
// binds in its place is refused, as is an outsider.
TEST_F(SharedRootAcrossUsers, AMemberReachesOnlyTheOwnersComEndpoint) {
  const uid_t owner = ::geteuid(), other_member = user(0), member = user(1), outsider = user(2);
  for (const uid_t server_user : {owner, other_member}) {
    const bool trusted = server_user == owner;
    SCOPED_TRACE(trusted ? "the owner's endpoint" : "another member's endpoint");
    int ready[2], ended[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(ended), 0);
    auto server = run_as(server_user, group, [&] {
      CHILD_EXPECT(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK);
      LockRecorder factory;
      DWORD cookie = 0;
      CHILD_EXPECT(CoRegisterClassObject(kSharedClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie) ==
                   (trusted ? S_OK : E_ACCESSDENIED));
      UniqueFd impostor;
      if (!trusted) CHILD_EXPECT(listen_unix(SystemRoot::com_dir() / kSharedEndpoint, impostor) == ERROR_SUCCESS);
      CHILD_EXPECT(::write(ready[1], "r", 1) == 1);
      for (int i = 0; i < 200 && !factory.caller && !wait_readable(ended[0], 0); ++i) pumping_wait({}, 100);
      CHILD_EXPECT(!trusted ||
                   (factory.caller && factory.caller->user_id == member && factory.caller->group_id == group));
      CHILD_EXPECT(!factory.caller || trusted);
      CHILD_EXPECT(!trusted || CoRevokeClassObject(cookie) == S_OK);
      return 0;
    });
    char byte = 0;
    ASSERT_TRUE(wait_readable(ready[0], 20000) && ::read(ready[0], &byte, 1) == 1) << "the server did not register";

    auto stranger = run_as(outsider, unused_group(group + 1), [&] {
      IClassFactory* factory = nullptr;
      CHILD_EXPECT(get_shared_class(&factory) == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
      return 0;
    });
    EXPECT_EQ(stranger->exit_status(), 0) << "the outsider";

    auto client = run_as(member, group, [&] {
      CHILD_EXPECT(lock_shared_class() == (trusted ? S_OK : E_ACCESSDENIED));
      return 0;
    });
    EXPECT_EQ(client->exit_status(20000), 0) << "the member";
    EXPECT_EQ(::write(ended[1], "e", 1), 1);
    EXPECT_EQ(server->exit_status(30000), 0) << "the server";
    for (int fd : {ready[0], ready[1], ended[0], ended[1]}) ::close(fd);
  }
}

// A member that made a class's registration and start locks first and holds
// them (its own files, closed to others) neither keeps the owner's server
// from registering nor keeps the owner's client waiting: the owner's
// processes replace them with files of the owner's alone, which the member
// cannot open, let alone hold. The member starts no server itself, and
// reaches the owner's once it runs.
TEST_F(SharedRootAcrossUsers, AMembersClassLocksHoldUpNeitherTheOwnersServerNorItsClients) {
  const uid_t member = user(0);
  const fs::path com = SystemRoot::com_dir();
  const std::string stem = "{7C2D9E41-3B5A-4F68-9D17-E0A4B6C8D2F3}";
  const fs::path locks[] = {com / (stem + ".lock"), com / (stem + ".start")};
  Pipe planted, served, ended;
  ASSERT_TRUE(planted.made && served.made && ended.made);
  auto squatter = run_as(member, group, [&] {
    std::vector<UniqueFd> held;
    for (const fs::path& lock : locks) {
      held.emplace_back(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      CHILD_EXPECT(held.back().valid() && ::flock(held.back().get(), LOCK_EX) == 0);
    }
    IClassFactory* factory = nullptr;
    CHILD_EXPECT(get_shared_class(&factory) == CO_E_SERVER_EXEC_FAILURE);
    CHILD_EXPECT(planted.give() && ended.take());
    return 0;
  });
  ASSERT_TRUE(planted.take()) << "the member planted nothing";

  // No server runs and the class is not registered: the owner's client
  // takes the start lock and finds nothing to start.
  auto client = run_as(::geteuid(), group, [&] {
    IClassFactory* factory = nullptr;
    CHILD_EXPECT(get_shared_class(&factory) == REGDB_E_CLASSNOTREG);
    return 0;
  });
  EXPECT_EQ(client->exit_status(20000), 0) << "the owner's client waited on the member's start lock";
  auto server = run_as(::geteuid(), group, [&] { return serve_shared_class(served.fds[1], ended.fds[0]); });
  ASSERT_TRUE(served.take()) << "the owner's server did not register";
  for (const fs::path& lock : locks) {
    struct stat st {};
    EXPECT_TRUE(::lstat(lock.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600) << lock;
  }
  auto reacher = run_as(member, group, [&] {
    for (const fs::path& lock : locks) CHILD_EXPECT(::open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES);
    CHILD_EXPECT(lock_shared_class() == S_OK);
    return 0;
  });
  EXPECT_EQ(reacher->exit_status(20000), 0) << "the member";
  EXPECT_TRUE(ended.give() && ended.give());
  EXPECT_EQ(server->exit_status(30000), 0) << "the owner's server";
  EXPECT_EQ(squatter->exit_status(20000), 0) << "the member's squatter";
}

// Whatever a member puts at a class's registration lock, start lock or
// endpoint while no server runs (a file of its own, a folder with a file, a
// symbolic link, a socket, a FIFO, a file nobody may open) keeps neither the
// owner's client from starting the class's server nor the owner's server
// from registering: the owner's processes take the entry away (a folder with
// entries goes aside whole, within the folder), and a member reaches the
// owner's server. Both for an owner who is the administrator and for one who
// is not, who may neither open the member's unreadable file nor connect to
// a socket the member left closed to others.
TEST_F(SharedRootAcrossUsers, AStrayAtAClassesNamesKeepsTheOwnersServerFromNothing) {
  const uid_t member = user(0);
  const std::string stem = "{7C2D9E41-3B5A-4F68-9D17-E0A4B6C8D2F3}";
  const char* const suffixes[] = {".lock", ".start", ".sock"};
  for (const uid_t owner : {uid_t{0}, user(1)}) {
    const RootSharedBy root(owner, group);
    ASSERT_TRUE(root.shared());
    const fs::path com = SystemRoot::com_dir();
    for (const char* suffix : suffixes) {
      for (const auto& s : testing::kStrayKinds) {
        SCOPED_TRACE(std::string(s.what) + " at the class's " + suffix + ", owner uid " + std::to_string(owner));
        for (const char* name : suffixes) fs::remove_all(com / (stem + name));
        for (const std::string& name : entries(com, "aside-")) fs::remove_all(com / name);
        auto planter = run_as(member, group, [&] {
          CHILD_EXPECT(plant(s.kind, com / (stem + suffix)));
          return 0;
        });
        ASSERT_EQ(planter->exit_status(20000), 0) << "the member planted nothing";
        // No server runs and the class is not registered: the owner's client
        // takes the start lock and finds nothing to start.
        auto client = run_as(owner, group, [&] {
          IClassFactory* factory = nullptr;
          CHILD_EXPECT(get_shared_class(&factory) == REGDB_E_CLASSNOTREG);
          return 0;
        });
        EXPECT_EQ(client->exit_status(20000), 0) << "the owner's client";
        Pipe served, ended;
        ASSERT_TRUE(served.made && ended.made);
        auto server = run_as(owner, group, [&] { return serve_shared_class(served.fds[1], ended.fds[0]); });
        ::close(std::exchange(served.fds[1], -1));  // a server that ends unregistered ends the wait
        EXPECT_TRUE(served.take()) << "the owner's server did not register";
        auto reacher = run_as(member, group, [&] {
          CHILD_EXPECT(lock_shared_class() == S_OK);
          return 0;
        });
        EXPECT_EQ(reacher->exit_status(20000), 0) << "the member";
        EXPECT_TRUE(ended.give());
        EXPECT_EQ(server->exit_status(30000), 0) << "the owner's server";
        if (s.kind == Stray::kFolderWithAFile) expect_moved_aside(com, 1);
      }
    }
  }
}

// A member who puts a folder back at a socket's name in the run folders as
// fast as it can keeps the owner's server from listening there at most
// while it goes on: each try ends at once, listening or busy with a line
// naming the entry, and once the member stops, the next try listens.
TEST_F(SharedRootAcrossUsers, AStrayPlantedAgainAndAgainAtASocketsNameMakesItBusyOnlyWhileItLasts) {
  const uid_t member = user(0);
  const fs::path endpoint = SystemRoot::com_dir() / kSharedEndpoint;
  ReplantingMember planter(member, group, endpoint);
  ASSERT_TRUE(planter.running());
  ::testing::internal::CaptureStderr();
  int busy = 0;
  for (int i = 0; i < 50; ++i) {
    UniqueFd listener;
    const DWORD error = listen_unix(endpoint, listener);
    EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_BUSY) << error;
    busy += error == ERROR_BUSY;
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  if (busy > 0) {
    EXPECT_NE(said.find(endpoint.string()), std::string::npos) << said;
  }
  EXPECT_EQ(planter.stop(), 0) << "the member";
  UniqueFd listener;
  EXPECT_EQ(listen_unix(endpoint, listener), ERROR_SUCCESS);
}

// A process's resident memory and threads, from /proc.
struct ProcessUse {
  long resident_kb = -1;
  long threads = -1;
};
ProcessUse process_use(pid_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) use.resident_kb = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) use.threads = std::stol(line.substr(8));
  }
  return use;
}

// A member that opens idle connections and frames that announce the largest
// body and send nothing more is served up to its bound and turned away
// beyond it with a reason; the server's memory and threads stay bounded and
// another member is served meanwhile.
TEST_F(SharedRootAcrossUsers, OneMembersIdleConnectionsAndHugeHeadersLeaveRoomForOthers) {
  const uid_t greedy = user(0), member = user(1);
  int ready[2], holding[2], ended[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(holding), 0);
  ASSERT_EQ(::pipe(ended), 0);

  auto server = run_as(::geteuid(), group, [&] { return serve_shared_class(ready[1], ended[0]); });
  char byte = 0;
  ASSERT_TRUE(wait_readable(ready[0], 20000) && ::read(ready[0], &byte, 1) == 1) << "the server did not register";
  const ProcessUse before = process_use(server->pid());

  constexpr int kServed = 16;
  const fs::path endpoint = SystemRoot::com_dir() / kSharedEndpoint;
  auto hog = run_as(greedy, group, [&] {
    // A creation request whose header announces a 64 MiB body.
    const BYTE huge[16] = {0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<UniqueFd> held(kServed);
    for (UniqueFd& connection : held) {
      CHILD_EXPECT(connect_unix(endpoint, connection) == ERROR_SUCCESS);
      CHILD_EXPECT(send_all(connection.get(), huge) == ERROR_SUCCESS);
    }
    CHILD_EXPECT(lock_shared_class() == HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP));
    CHILD_EXPECT(::write(holding[1], "h", 1) == 1);
    CHILD_EXPECT(wait_readable(ended[0], 30000));
    return 0;
  });
  ASSERT_TRUE(wait_readable(holding[0], 30000) && ::read(holding[0], &byte, 1) == 1) << "the hog failed";
  const ProcessUse during = process_use(server->pid());
  EXPECT_LT(during.resident_kb - before.resident_kb, 64 * 1024) << "no body is made before its bytes come";
  EXPECT_LE(during.threads - before.threads, kServed + 2);

  auto other = run_as(member, group, [&] {
    CHILD_EXPECT(lock_shared_class() == S_OK);
    return 0;
  });
  EXPECT_EQ(other->exit_status(20000), 0) << "the other member";
  EXPECT_EQ(::write(ended[1], "e", 1), 1);
  EXPECT_EQ(hog->exit_status(20000), 0) << "the hog";
  EXPECT_EQ(server->exit_status(30000), 0) << "the server";
  for (int fd : {ready[0], ready[1], holding[0], holding[1], ended[0], ended[1]}) ::close(fd);
}

// A member that keeps connecting past its bound, never reading the refusal
// nor hanging up, holds up no other user: each refusal waits for its client
// beside the accepts, so another member is served while the flood goes on
// (one refusal at a time would keep it waiting the listen queue's 64 times
// the refusal's 100 ms).
TEST_F(SharedRootAcrossUsers, AMemberFloodingPastItsBoundDelaysNoOtherUser) {
  const uid_t flooder = user(0), member = user(1);
  // The flood ends first and the server after it: a server that stopped
  // listening while the flood still connected would fail the flooder.
  int ready[2], flooding[2], flood_ended[2], server_ended[2];
  for (int* p : {ready, flooding, flood_ended, server_ended}) ASSERT_EQ(::pipe(p), 0);

  auto server = run_as(::geteuid(), group, [&] { return serve_shared_class(ready[1], server_ended[0]); });
  char byte = 0;
  ASSERT_TRUE(wait_readable(ready[0], 20000) && ::read(ready[0], &byte, 1) == 1) << "the server did not register";

  const fs::path endpoint = SystemRoot::com_dir() / kSharedEndpoint;
  auto flood = run_as(flooder, group, [&] {
    // Its served connections, then refused ones kept open as long as the
    // descriptors allow, the oldest given up for each new one.
    constexpr int kServed = 16, kKept = 512, kSaidAfter = 80, kMostAttempts = 200000;
    std::vector<UniqueFd> served(kServed), kept(kKept);
    for (UniqueFd& connection : served) CHILD_EXPECT(connect_unix(endpoint, connection) == ERROR_SUCCESS);
    for (int i = 0; i < kMostAttempts && !wait_readable(flood_ended[0], 0); ++i) {
      CHILD_EXPECT(connect_unix(endpoint, kept[i % kKept]) == ERROR_SUCCESS);
      if (i == kSaidAfter) CHILD_EXPECT(::write(flooding[1], "f", 1) == 1);
    }
    return 0;
  });
  ASSERT_TRUE(wait_readable(flooding[0], 30000) && ::read(flooding[0], &byte, 1) == 1) << "the flood did not start";

  auto other = run_as(member, group, [&] {
    CHILD_EXPECT(lock_shared_class() == S_OK);
    return 0;
  });
  // Served one refusal at a time, it would wait at least the 6.4 s above;
  // the bound leaves a loaded machine all the room below that.
  EXPECT_EQ(other->exit_status(5000), 0) << "the other member waited behind the flood";
  EXPECT_EQ(::write(flood_ended[1], "e", 1), 1);
  EXPECT_EQ(flood->exit_status(30000), 0) << "the flooder";
  EXPECT_EQ(::write(server_ended[1], "e", 1), 1);
  EXPECT_EQ(server->exit_status(30000), 0) << "the server";
  for (int* p : {ready, flooding, flood_ended, server_ended}) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

}  // namespace
}  // namespace platform
