/*
 * Each lookup steps up one id at a time until getpwuid or getgrgid finds no entry, and returns
 * that id.
 */
#include "platform/testing/user_ids.h"

#include <grp.h>
#include <pwd.h>

namespace platform::testing {

uid_t unused_user(uid_t from) {
  while (::getpwuid(from) != nullptr) ++from;
  return from;
}

gid_t unused_group(gid_t from) {
  while (::getgrgid(from) != nullptr) ++from;
  return from;
}

}  // namespace platform::testing
