// Ids for tests that run processes as other users (as root): the first user
// or group id from `from` on that the system does not know.
#pragma once

#include <sys/types.h>

namespace platform::testing {

uid_t unused_user(uid_t from);
gid_t unused_group(gid_t from);

}  // namespace platform::testing
