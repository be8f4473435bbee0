// Entries at the name of one of the root's shared files (a named object's
// file in the objects folder, the folder's gate and wake-up word; the locks,
// logs, status files and sockets of the services, local servers and
// emulators in the run folders) that are not a file the root's processes can
// use: a folder, a symbolic link, a socket, a FIFO, or a file this process
// may not open. In a shared root any member may put one there while the
// name is free. The root's owner and the administrator take such an entry
// away (the folders are sticky, and theirs) and go on; any other process
// fails with a line on stderr that names the entry.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/types.h"

namespace platform::detail {

// Whether the regular file open as `fd` (`st`) is no file of the name it
// was opened at (another name of a file that belongs elsewhere).
using StrayFile = std::function<bool(int fd, const struct stat& st)>;

// Opens `path` through `open`, which gives a descriptor of whatever it
// opened or -1 with errno. A regular file comes back as opened, unless
// `stray_file` (when given) says it is a stray. An entry that is not one,
// or that `open` refused with EACCES, ELOOP, EISDIR or ENXIO, is a stray: a
// process of the root's owner or the administrator takes it away
// (take_away_entry: only the name, a file's other names keep it) and opens
// again, a bounded number of times, then fails with EBUSY (another user
// keeps putting entries there); any other process fails with EACCES.
// Either failure is said on stderr, naming the entry. EEXIST (an entry took
// the name between an open and an exclusive create) opens again within the
// same bound. Other failures of `open` come back as they are.
int open_past_strays(const std::filesystem::path& path, const std::function<int()>& open,
                     const StrayFile& stray_file = {});

// Puts an entry of this process's at `path` through `place` (binds a socket
// there, renames a file over it), which gives 0, or -1 with errno:
// EADDRINUSE or EISDIR when the entry at the name is in its way. That entry
// is a stray, taken away or refused as open_past_strays() does, and `place`
// tried again within the same bound. Other failures of `place` come back as
// they are.
int place_past_strays(const std::filesystem::path& path, const std::function<int()>& place);

// The Windows error for a failure of the two above: ERROR_BUSY for strays
// that keep coming back.
DWORD past_strays_error(int error);

// Whether this process takes strays away: it runs as the root's owner or
// the administrator.
bool takes_strays_away();

// Takes the stray `st` at `path` away as a process of the root's owner or
// the administrator does (take_away_entry); any other process may not.
// False with errno, and a line on stderr that names the entry, when it is
// not taken away.
bool take_away_stray(const std::filesystem::path& path, const struct stat& st);

// Takes away the entry `seen` describes at `name` in the folder open as
// `folder`, unless the name has moved on to another entry meanwhile: a file,
// link, socket or FIFO is removed, an empty folder too, and a folder with
// entries is moved aside, within the same folder, under a fresh name of its
// own ("aside-" and 16 random hex digits), never entered. True when the
// name no longer holds that entry; false with errno.
bool take_away_entry(int folder, const char* name, const struct stat& seen);

}  // namespace platform::detail
