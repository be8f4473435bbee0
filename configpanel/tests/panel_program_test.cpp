// mk900-panel as a user starts it where no scanner is needed: without a
// display it can reach, in either mode, it says what to do instead of
// letting Qt end the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_stack_fixture.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

namespace configpaneltest {
namespace {

class PanelProgramTest : public platform::testing::RootTest {};

// No display named, or one named that cannot be reached (a stale remote
// login's): the same message and status, never Qt's abort.
TEST_F(PanelProgramTest, WithoutADisplayItSaysSoAndPointsToScreenshots) {
  struct Row {
    const char* what;
    std::vector<std::string> display;  // /usr/bin/env's arguments for it
    const char* said;
  };
  const Row rows[] = {
      {"none", {"-u", "DISPLAY"}, "mk900-panel: no display to show the pages on"},
      {"one that cannot be reached", {"DISPLAY=:9997"}, "mk900-panel: no display could be reached"},
  };
  const std::string plugin = (platform::testing::build_lib_dir() / "libMK900QP.so").string();
  for (const Row& row : rows) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--sheet", "--plugin", plugin}}) {
      SCOPED_TRACE(std::string(row.what) + (mode.empty() ? ", window" : ", sheet"));
      std::vector<std::string> args{"-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY"};
      args.insert(args.end(), row.display.begin(), row.display.end());
      const std::vector<std::string> program = PanelProgram();
      args.insert(args.end(), program.begin(), program.end());
      args.insert(args.end(), mode.begin(), mode.end());
      const platform::testing::ProgramResult run = platform::testing::run_program("/usr/bin/env", args);
      EXPECT_EQ(run.exit_code, 1) << run.errors;
      EXPECT_EQ(run.output, "");
      EXPECT_NE(run.errors.find(row.said), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find("--screenshot"), std::string::npos) << run.errors;
    }
  }
}

}  // namespace
}  // namespace configpaneltest
