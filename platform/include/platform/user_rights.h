// Whether the user may change machine-wide settings, as the Windows token
// checks answer it (membership of the Administrators group, and whether that
// membership is in force or filtered out of the token).
//
// The system root stands in for the machine, so its owner is its
// administrator:
// - elevated: the effective user is root, or owns the system root;
// - filtered: not elevated, but a member of the group "sudo" (an
//   administrator who has not raised his rights);
// - none: everyone else, among them a member of a shared root's group.
// The environment variable MK900_ADMIN=elevated|filtered|none overrides the
// answer (for tests, and to try the pages as another kind of user).
//
// The answer only decides what the configuration pages offer; what a user
// may really write is decided by the registry database and the files.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

enum class UserRights { none, filtered, elevated };

// What the rights are decided from.
struct UserFacts {
  uid_t user = 0;                      // the effective user
  std::optional<uid_t> root_owner;     // the system root's owner; none when it cannot be read
  bool member_of_admin_group = false;  // "sudo" is among the process's groups
};

// The rights of `facts`.
UserRights user_rights_of(const UserFacts& facts);
// MK900_ADMIN's value as rights; none when the text is no state's name.
std::optional<UserRights> parse_user_rights(std::string_view text);
// The calling process's rights: MK900_ADMIN when it names a state, else
// those of the process's effective user and groups and the root's owner.
UserRights user_rights();

}  // namespace platform
