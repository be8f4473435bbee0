// What mk900-launcher's scans wait for before their page comes, as
// mk900-scan's do: the scanner's lamp, off after the scanner's sleep time or
// still warming.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_fixture.h"
#include "mk900/device_ids.h"
#include "platform/testing/program_run.h"

namespace launcher_waits_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launchertest::PageArgs;
using launchertest::SamePage;
using launchertest::ScanToolPage;
using platform::testing::BackgroundProgram;
using platform::testing::ProgramResult;

const std::string kUnitName(mk900::kFriendlyName);

// `head` followed by the tests' grey page settings.
std::vector<std::string> GreyPage(std::vector<std::string> head) {
  const std::vector<std::string> page = PageArgs("grey");
  head.insert(head.end(), page.begin(), page.end());
  return head;
}

std::vector<std::string> ScanInto(const fs::path& file) { return GreyPage({"scan", "--output", file.string()}); }

class LauncherWaits : public launchertest::LauncherServiceTest {
 protected:
  LauncherWaits() : LauncherServiceTest({"--page", "chart"}) {}
};

// A scan while the lamp is off, or still warming, waits for it and writes
// the scanner's page.
TEST_F(LauncherWaits, AScanWaitsForTheLampAndWritesItsPage) {
  const toolstest::Image expected = ScanToolPage("grey", root_.path() / "tool.png");
  const fs::path file = root_.path() / "launcher.png";
  for (const char* lamp : {"lamp off", "lamp warming"}) {
    SCOPED_TRACE(lamp);
    ASSERT_EQ(emulator_.ctl(lamp).exit_code, 0);
    const ProgramResult scanned = platform::testing::run_program("mk900-launcher", ScanInto(file));
    ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
    EXPECT_TRUE(SamePage(file, expected));
    fs::remove(file);
  }
}

// A press after the scanner's sleep time (15 minutes without a command, by
// default), which finds the lamp off, waits for it and ends in the page.
TEST_F(LauncherWaits, APressAfterTheSleepTimeWaitsForTheLampAndWritesItsPage) {
  const toolstest::Image expected = ScanToolPage("grey", root_.path() / "tool.png");
  const fs::path buttons = root_.path() / "buttons";
  BackgroundProgram watch("mk900-launcher", GreyPage({"watch", "--count", "1", "--output", buttons.string()}));
  ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
  ASSERT_EQ(emulator_.ctl("log clear").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("idle 16").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  ASSERT_EQ(watch.wait_for_exit(60s), 0) << watch.errors();
  EXPECT_NE(emulator_.ctl("log").output.find("cdb 2A 00 A0"), std::string::npos)
      << "the press's scan did not switch the lamp on: it was not off";
  EXPECT_TRUE(SamePage(buttons / (kUnitName + "-SIMPLEX-F1-1.png"), expected));
}

}  // namespace
}  // namespace launcher_waits_test
