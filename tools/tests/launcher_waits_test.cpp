// What mk900-launcher's scans wait for before their page comes, as
// mk900-scan's do: the scanner's lamp, off after the scanner's sleep time or
// still warming. And a stop ends a scan that waits, for the lamp or for a
// scanner that holds back the page, with 130 and no page.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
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
constexpr int kExitStopped = 130;

// `head` followed by the tests' grey page settings.
std::vector<std::string> GreyPage(std::vector<std::string> head) {
  return launchertest::Args(std::move(head), PageArgs("grey"));
}

std::vector<std::string> ScanInto(const fs::path& file) { return GreyPage({"scan", "--output", file.string()}); }

// Whether the scanner's log shows a page that asked for the lamp again
// after the driver's first answer that it warms, which the driver repeats
// for 8 s without asking the scanner: the lamp read twice once it was
// switched on.
bool LampAskedAgain(const std::string& log) {
  constexpr char kLampRead[] = "cdb 28 00 A0";
  const size_t on = log.find("cdb 2A 00 A0");
  const size_t first = on == std::string::npos ? on : log.find(kLampRead, on);
  return first != std::string::npos && log.find(kLampRead, first + 1) != std::string::npos;
}

class LauncherWaits : public launchertest::LauncherServiceTest {
 protected:
  LauncherWaits() : LauncherServiceTest({"--page", "chart"}) {}

  // Stops `scan` into `file`, which ends with 130 and writes nothing; then,
  // once the emulator's control command `mend` lets the scanner scan again,
  // the next scan has the scanner and writes the file.
  void ExpectStoppedThenNextScans(BackgroundProgram& scan, const fs::path& file, const std::string& mend) {
    scan.signal(SIGINT);
    EXPECT_EQ(scan.wait_for_exit(30s), kExitStopped) << scan.errors();
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(emulator_.ctl(mend).exit_code, 0);
    const ProgramResult after = platform::testing::run_program("mk900-launcher", ScanInto(file));
    EXPECT_EQ(after.exit_code, 0) << after.errors;
    EXPECT_TRUE(fs::exists(file));
  }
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

// A stop while the scan waits for the lamp ends it with 130 and writes
// nothing; the next scan has the scanner.
TEST_F(LauncherWaits, AStopDuringTheLampWaitEndsTheScan) {
  ASSERT_EQ(emulator_.ctl("warmup 600000").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("log clear").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("lamp off").exit_code, 0);
  const fs::path file = root_.path() / "stopped.png";
  BackgroundProgram scan("mk900-launcher", ScanInto(file));
  ASSERT_TRUE(servicetest::WaitFor([&] { return LampAskedAgain(emulator_.ctl("log").output); }, 30000))
      << scan.errors();
  ExpectStoppedThenNextScans(scan, file, "lamp on");
}

constexpr char kWatchdogVariable[] = "MK900_IO_WATCHDOG_MS";
constexpr char kNoWatchdog[] = "0";
// The service with no no-progress deadline: nothing but a cancel ends a
// READ the scanner holds back.
using LauncherStall = servicetest::WithVariable<LauncherWaits, kWatchdogVariable, kNoWatchdog>;

// A stop during START while the scanner holds back the page's first READ
// ends the scan with 130 and writes nothing; the next scan has the scanner.
TEST_F(LauncherStall, AStopDuringStartEndsAPageTheScannerHoldsBack) {
  ASSERT_EQ(emulator_.ctl("fault stall at 28:00").exit_code, 0);
  const fs::path file = root_.path() / "stopped.png";
  BackgroundProgram scan("mk900-launcher", ScanInto(file));
  ASSERT_TRUE(emulator_.wait_for_log("fault stall")) << scan.errors();
  ExpectStoppedThenNextScans(scan, file, "faults clear");
}

}  // namespace
}  // namespace launcher_waits_test
