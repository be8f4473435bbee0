// Every program of the build's bin folder (the tools, capi-page-reader and
// the benchmarks) answers --help on stdout with exit 0 and touches nothing:
// no system root made in the user's state folder, no file in the working
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

namespace program_help_test {
namespace {

namespace fs = std::filesystem;

TEST(ProgramHelp, EveryProgramOfBinAnswersHelpAndTouchesNothing) {
  std::vector<fs::path> programs;
  for (const fs::directory_entry& entry : fs::directory_iterator(platform::testing::build_bin_dir())) {
    programs.push_back(entry.path());
  }
  ASSERT_FALSE(programs.empty()) << "no program in " << platform::testing::build_bin_dir();
  for (const fs::path& program : programs) {
    SCOPED_TRACE(program.filename().string());
    // An empty folder as the working folder, HOME and XDG_STATE_HOME, without
    // MK900_ROOT: the places a program that scans or installs would make its
    // default root or write its files.
    platform::testing::TempRoot home;
    const std::string folder = home.path().string();
    const platform::testing::ProgramResult help = platform::testing::run_program(
        program.string(), {"--help"}, {home.path(), {"MK900_ROOT", "HOME=" + folder, "XDG_STATE_HOME=" + folder}});
    EXPECT_EQ(help.exit_code, 0) << help.errors;
    EXPECT_NE(help.output, "") << "no usage on stdout";
    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.path())) {
      made.push_back(entry.path().string());
    }
    EXPECT_EQ(made, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace program_help_test
