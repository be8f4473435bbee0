// The build's bin folder is the one a user puts on PATH: it holds the user's
// programs and the benchmarks, and nothing built only for the tests (a test
// helper there answers --help as it pleases, e.g. by making a folder).
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

const std::set<std::string> kUsersPrograms = {
    "MK900HS",     "mk900-devsim", "mk900-install", "mk900-launcher",
    "mk900-panel", "mk900-sc",     "mk900-scan",    "capi-page-reader",  // the scan-roads benchmark's reader
};

bool users_program(const std::string& name) { return kUsersPrograms.contains(name) || name.ends_with("_bench"); }

TEST(BuildFolders, BinHoldsTheUsersProgramsAlone) {
  const fs::path bin = platform::testing::build_bin_dir();
  ASSERT_TRUE(fs::is_directory(bin)) << bin;
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && ::access(entry.path().c_str(), X_OK) == 0) {
      EXPECT_TRUE(users_program(name)) << name << " is in " << bin << " but is no program of the user's";
    }
  }
}

TEST(BuildFolders, TestProgramsAndTheirHelpersAreFoundApart) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(self.parent_path(), platform::testing::test_bin_dir());
  EXPECT_EQ(platform::testing::build_program("mk900-test-service").parent_path(), platform::testing::test_bin_dir());
  EXPECT_EQ(platform::testing::build_program("mk900-scan").parent_path(), platform::testing::build_bin_dir());
}

}  // namespace
