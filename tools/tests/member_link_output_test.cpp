// The owner of a shared root scans into a folder the root's group may write,
// where a member put the page's name first, leading to a private file of
// the owner's: on every road the page never reaches that file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_content.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "service/testing/running_service_fixture.h"
#include "unprotected_hard_links.h"

namespace member_link_output_test {
namespace {

namespace fs = std::filesystem;
using tools_testing::file_content;

const std::vector<std::string> kRoads = {"inproc", "service", "lld", "driver"};

class MemberLinkOutput : public servicetest::SharedRoot<servicetest::RunningServiceTest> {
 protected:
  void SetUp() override {
    servicetest::SharedRoot<servicetest::RunningServiceTest>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The owner's private file, in the root's top folder, which members
    // may enter; and a folder of the owner's that the group may write.
    std::ofstream(secret_) << "secret";
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
    fs::create_directory(scans_);
    ASSERT_EQ(::chown(scans_.c_str(), 0, group_), 0);
    ASSERT_EQ(::chmod(scans_.c_str(), 02775), 0);
  }

  // Runs `plant` as the member, in the member's own process.
  void as_member(const std::function<bool()>& plant) {
    platform::testing::UserChild member(member_, group_, [&] {
      CHILD_CHECK(plant());
      return 0;
    });
    ASSERT_EQ(member.Wait(), 0) << "the member";
  }

  platform::testing::ProgramResult scan(const std::string& via, const fs::path& output) {
    return platform::testing::run_program(
        "mk900-scan", {"--via", via, "--resolution", "100", "--area", "0,0,20,20", "--output", output.string()});
  }

  const uid_t member_ = platform::testing::unused_user(63600);
  const fs::path secret_ = root_.path() / "secret.png";
  const fs::path scans_ = root_.path() / "scans";
};

// The member's link, in the root's own Temp (sticky, the group's to write)
// and in a folder of the owner's that the group may write, is refused on
// every road with its name and owner.
TEST_F(MemberLinkOutput, AMembersSymbolicLinkIsNotFollowed) {
  const fs::path temp = platform::SystemRoot::temp_dir();
  struct stat status {};
  ASSERT_EQ(::stat(temp.c_str(), &status), 0);
  ASSERT_NE(status.st_mode & S_IWGRP, 0u) << "the root's Temp is the group's to write";
  for (const fs::path& folder : {temp, scans_}) {
    const fs::path page = folder / "page.png";
    as_member([&] { return ::symlink(secret_.c_str(), page.c_str()) == 0; });
    for (const std::string& via : kRoads) {
      SCOPED_TRACE(page.string() + " --via " + via);
      const platform::testing::ProgramResult result = scan(via, page);
      EXPECT_EQ(result.exit_code, 1) << result.errors;
      EXPECT_NE(result.errors.find("the link " + page.string() + " in the shared folder " + folder.string() +
                                   " belongs to uid " + std::to_string(member_)),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(file_content(secret_), "secret");
    }
  }
}

// Where the kernel lets any user link any file, the member's hard link to
// the owner's file is replaced by the page, not written through.
TEST_F(MemberLinkOutput, AMembersHardLinkIsReplaced) {
  const tools_testing::UnprotectedHardLinks unprotected;
  if (!unprotected) GTEST_SKIP() << "the kernel's protection of hard links cannot be switched off here";
  const fs::path page = scans_ / "page.png";
  for (const std::string& via : kRoads) {
    SCOPED_TRACE(via);
    fs::remove(page);
    as_member([&] { return ::link(secret_.c_str(), page.c_str()) == 0; });
    const platform::testing::ProgramResult result = scan(via, page);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(file_content(secret_), "secret");
    EXPECT_EQ(file_content(page).compare(1, 3, "PNG"), 0);
  }
}

}  // namespace
}  // namespace member_link_output_test
