/*
 * Classifies the effective user as elevated, filtered or none. user_rights_of applies the rule to
 * the facts it is given. user_rights gathers those facts: the effective uid, the uid that owns the
 * system root, and membership of the admin group. An environment variable that names a valid level
 * overrides all of this.
 */
#include "platform/user_rights.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/system_root.h"

namespace platform {
namespace {

constexpr char kAdminGroup[] = "sudo";

bool member_of(const char* group_name) {
  const group* entry = ::getgrnam(group_name);
  if (!entry) return false;
  const gid_t wanted = entry->gr_gid;
  // The effective gid may be missing from the supplementary list, so it is checked first.
  if (::getegid() == wanted) return true;
  const int count = ::getgroups(0, nullptr);
  // getgroups(0, nullptr) returns the count; zero or an error means not a member.
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The loop uses got, the count actually returned, rather than the earlier count.
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == wanted) return true;
  }
  return false;
}

std::optional<uid_t> root_owner() {
  struct stat st {};
  // When the root cannot be stat'ed, there is no owner to compare with.
  if (::stat(SystemRoot::root().c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

}  // namespace

UserRights user_rights_of(const UserFacts& facts) {
  // uid 0, or the root's owner, is elevated. For example, uid 1000 owning the root counts as
  // elevated even outside the admin group.
  if (facts.user == 0 || facts.root_owner == facts.user) return UserRights::elevated;
  return facts.member_of_admin_group ? UserRights::filtered : UserRights::none;
}

std::optional<UserRights> parse_user_rights(std::string_view text) {
  if (text == "elevated") return UserRights::elevated;
  if (text == "filtered") return UserRights::filtered;
  if (text == "none") return UserRights::none;
  return std::nullopt;
}

UserRights user_rights() {
  if (const char* forced = std::getenv("MK900_ADMIN")) {
    // An unrecognized value is ignored, and the real facts decide.
    if (const std::optional<UserRights> rights = parse_user_rights(forced)) return *rights;
  }
  return user_rights_of({::geteuid(), root_owner(), member_of(kAdminGroup)});
}

}  // namespace platform
