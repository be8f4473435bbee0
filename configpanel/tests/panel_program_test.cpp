// mk900-panel as a user starts it where no scanner is needed: without a
// display, in either mode, it says what to do instead, before Qt would end
// the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel_stack_fixture.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"

namespace configpaneltest {
namespace {

class PanelProgramTest : public platform::testing::RootTest {};

TEST_F(PanelProgramTest, WithoutADisplayItSaysSoAndPointsToScreenshots) {
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--sheet"}}) {
    SCOPED_TRACE(mode.empty() ? "window" : "sheet");
    std::vector<std::string> args{"-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    const std::vector<std::string> program = PanelProgram();
    args.insert(args.end(), program.begin(), program.end());
    args.insert(args.end(), mode.begin(), mode.end());
    const platform::testing::ProgramResult run = platform::testing::run_program("/usr/bin/env", args);
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("mk900-panel: no display"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("--screenshot"), std::string::npos) << run.errors;
  }
}

}  // namespace
}  // namespace configpaneltest
