// The root's sharing group, as this process sees it, and the modes it gives
// to the folders, files and sockets that the users of a shared root share
// (see system_root.h). Without a sharing group every function here leaves
// things as they are: folders 0700, files 0600.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::detail {

enum class SharingState {
  kPrivate,  // no sharing group named
  kShared,   // shared with `group`, which this process may use
  kRefused,  // shared, but this process cannot use the group (or cannot tell)
};

struct RootSharing {
  SharingState state = SharingState::kPrivate;
  gid_t group = 0;
  std::string problem;  // why kRefused
};

// The setting of the root SystemRoot::location() names, read once per
// process (forget_root_sharing() reads it again).
std::shared_ptr<const RootSharing> root_sharing();
void forget_root_sharing();

// ERROR_ACCESS_DENIED when SystemRoot::check() refuses the root, judged once
// per process and root; the reason is said once on stderr. Nothing is read,
// made or loaded in a refused root: its folders are not created, and its
// registry, kernel objects, mappings and sockets are not opened.
DWORD root_allowed();

// ERROR_ACCESS_DENIED when the root is refused (root_allowed) or shared with
// a group this process cannot use; the reason is said once on stderr. Every
// creation or opening of a shared object asks this first, so a process
// never falls back to files the group cannot reach.
DWORD sharing_allowed();

// The root's folders with their modes in a shared root (system_root.cpp).
struct RootFolder {
  std::filesystem::path path;
  mode_t shared_mode;
  bool grouped;
  bool files_shared;
};
std::vector<RootFolder> root_folders();
// The folder of user `uid` in the root's users' folder, made by no call.
std::filesystem::path user_folder_path(uint32_t uid);

// Gives a folder this process has just made its group and mode when it is
// one of a shared root's folders.
void give_folder_mode(const std::filesystem::path& dir);
// Whether files created in `folder` belong to the sharing group.
bool shares_files_in(const std::filesystem::path& folder);
// Gives a file this process created the group and mode 0660 (or `mode`) in a shared
// root (fchown, fchmod: never the umask's choice).
DWORD share_new_file(int fd);
DWORD share_new_file(int fd, mode_t mode);
// Opens `path` for reading and writing, not following a link nor waiting
// for a FIFO's other end (O_NONBLOCK: the caller judges what opened),
// creating it when missing: 0600, or with `shared` (in a shared root) 0660
// with the group from the moment the name appears. -1 with errno on
// failure.
int open_or_create(const std::filesystem::path& path, bool shared);
// The same with `shared_mode` in place of 0660.
int open_or_create(const std::filesystem::path& path, bool shared, mode_t shared_mode);
// Creates `path`, which must not exist (EEXIST otherwise), for reading and
// writing by this process's user and the user `partner` alone: mode 0600,
// with an access list entry for `partner` when that is neither this user nor
// the administrator (who needs none), so that the root's other users cannot
// open it whatever group it has. -1 with errno on failure (EOPNOTSUPP when
// the file system keeps no access lists).
int create_private_file(const std::filesystem::path& path, uint32_t partner);
// Opens one of the files of the objects folder that every process of the
// root uses (its gate, and its wake-up word, which also holds the locks of
// the named mutexes) for reading and writing, never through a link. In a
// shared root they are the owner's: the root's owner or the administrator
// makes one that is missing and takes away anything else under the name
// (another user's file, folder, link or socket: stray_entries.h), and a
// member uses only one of theirs, which SystemRoot::share_with_group()
// makes. -1 with errno (EACCES for another user's entry, ENOENT for a
// missing one, EBUSY for strays that keep coming back).
int open_root_object_file(const std::filesystem::path& path);
// Opens `path` with `flags` (its access mode, and O_APPEND), never through a
// link nor waiting for a FIFO's other end, or creates it 0600 when missing;
// never opens a name that is taken with O_CREAT (which the kernel refuses
// even the administrator in a sticky shared folder where
// fs.protected_regular is 2). -1 with errno: EEXIST when an entry took the
// name between the open and the create.
int open_or_create_private(const std::filesystem::path& path, int flags);
// Opens a file of a shared root's group folder that is the root's owner's
// alone (a local server's registration and start locks), for reading and
// writing, never through a link. The root's owner (the administrator in a
// root of theirs) makes one that is missing, 0600, and takes away anything
// else under the name (another user's file, or one others may open; a
// folder, link, socket or FIFO: stray_entries.h), so that no other user
// opens, holds or changes it. Any other user is refused (EACCES). Outside a
// shared root, open_or_create(path, false). -1 with errno on failure (EBUSY
// for strays that keep coming back).
int open_owner_file(const std::filesystem::path& path);
// Whether this process may use the files open_owner_file() gives in
// `folder`: always outside a shared root, else as the root's owner or the
// administrator.
bool uses_owner_files_in(const std::filesystem::path& folder);
// Gives the socket just bound at `path` the group and mode 0660 when its
// folder's files are shared; the name must still be this process's socket.
DWORD share_bound_socket(const std::filesystem::path& path);
// Makes the machine's registry database `db` and its write-ahead log and
// shared-memory index exist with the group and mode 0640 in a shared root,
// when this process runs as the root's owner: the members read them (they
// cannot create files in the root folder, and SQLite would give new ones the
// creator's group) and never write them. Connections then keep the log
// files (persistent WAL).
DWORD prepare_shared_registry(const std::filesystem::path& db);

}  // namespace platform::detail
