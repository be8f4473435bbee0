// The rights the configuration pages go by: the owner of the root or root
// is elevated, a member of "sudo" filtered, everyone else (a member of a
// shared root's group among them) has none; MK900_ADMIN overrides.
#include "platform/user_rights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/testing/temp_root.h"

namespace {

using platform::UserRights;

TEST(UserRightsTest, RightsOfEachKindOfUser) {
  struct Case {
    const char* who;
    platform::UserFacts facts;
    UserRights rights;
  };
  const Case cases[] = {
      {"root, in another user's root", {0, 1000, false}, UserRights::elevated},
      {"the root's owner", {1000, 1000, false}, UserRights::elevated},
      {"the root's owner, also in sudo", {1000, 1000, true}, UserRights::elevated},
      {"a member of sudo in another's root", {1001, 1000, true}, UserRights::filtered},
      {"a member of the shared root's group", {1001, 1000, false}, UserRights::none},
      {"a user whose root cannot be read", {1001, std::nullopt, false}, UserRights::none},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::user_rights_of(c.facts), c.rights) << c.who;
}

class UserRightsProcessTest : public platform::testing::RootTest {
 protected:
  ~UserRightsProcessTest() override { unsetenv("MK900_ADMIN"); }
};

TEST_F(UserRightsProcessTest, TheEnvironmentOverridesTheAnswer) {
  unsetenv("MK900_ADMIN");
  // The test's own root is the user's own.
  EXPECT_EQ(platform::user_rights(), UserRights::elevated);
  const std::pair<const char*, UserRights> forced[] = {
      {"none", UserRights::none}, {"filtered", UserRights::filtered}, {"elevated", UserRights::elevated}};
  for (const auto& [text, rights] : forced) {
    setenv("MK900_ADMIN", text, 1);
    EXPECT_EQ(platform::user_rights(), rights) << text;
  }
  // A text that names no state is not an override.
  setenv("MK900_ADMIN", "None", 1);
  EXPECT_EQ(platform::user_rights(), UserRights::elevated);
}

}  // namespace
