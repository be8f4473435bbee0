// The named kernel objects and file mappings of the system root as a whole.
//
// Each named object lives in a file that the last process to close it
// removes. A process killed while it held an object's last handle cannot,
// and no later open finds that object again (it no longer exists), so its
// file, with a mapping's data, stays until it is reclaimed. Creating a named
// object reclaims too.
#pragma once

#include <cstddef>

namespace platform {

// Removes the files of named objects that no running process holds; returns
// how many went. Names are unaffected: what a living process can open stays.
// The last error says whether the sweep ran: ERROR_SUCCESS, else what kept
// it from running (ERROR_BUSY: another process held the objects' gate past
// its bound, 5 s).
size_t reclaim_abandoned_objects();

}  // namespace platform
