// What mk900-launcher's scans wait for before their page comes, as
// mk900-scan's do: the scanner's lamp, off after the scanner's sleep time or
// still warming, and another program that uses the scanner. And a stop ends
// a scan that waits, for the lamp, for the scanner or for a scanner that
// holds back its answer, with 130 and no page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_page.h"
#include "hal_client.h"
#include "launcher_fixture.h"
#include "mk900/device_ids.h"
#include "platform/testing/program_run.h"
#include "service/testing/lld_holder.h"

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

// What holds the launcher's page back: the scanner keeps back its answer to
// the first command of the data source's open; another program's page
// through the command driver, which the open finds busy; another
// application that holds the scanner through the library, which the lock
// at the page's start finds busy.
enum class Holdup { first_answer, driver_page, holder };

// Where the page is met: a scan, the watch's check of its unit at the
// start, or a press of a watch that runs already.
enum class Program { scan, watch_start, press };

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

  fs::path ScanFile() const { return root_.path() / "launcher.png"; }
  fs::path PressFolder() const { return root_.path() / "buttons"; }
  // The pages written: the scan's file and the presses' files.
  std::vector<fs::path> Pages() const {
    std::vector<fs::path> pages;
    if (fs::exists(ScanFile())) pages.push_back(ScanFile());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PressFolder(), error)) pages.push_back(entry.path());
    return pages;
  }

  // Starts `program` on the grey page with `holdup` in its way, and waits
  // until its page meets it.
  std::unique_ptr<BackgroundProgram> StartHeldUp(Program program, Holdup holdup) {
    if (program != Program::press) Hold(holdup);
    auto run = std::make_unique<BackgroundProgram>(
        "mk900-launcher", program == Program::scan
                              ? ScanInto(ScanFile())
                              : GreyPage({"watch", "--count", "1", "--output", PressFolder().string()}));
    if (program == Program::press) {
      EXPECT_TRUE(run->wait_for_line("watching " + kUnitName, 30s)) << run->errors();
      Hold(holdup);
      EXPECT_EQ(emulator_.ctl("press 2").exit_code, 0);
    }
    EXPECT_TRUE(servicetest::WaitFor([&] { return Met(); }, 30000)) << run->errors();
    return run;
  }

  // Puts `holdup` in the way of the next page.
  void Hold(Holdup holdup) {
    holdup_ = holdup;
    switch (holdup) {
      case Holdup::first_answer:
        EXPECT_EQ(emulator_.ctl("log clear").exit_code, 0);
        EXPECT_EQ(emulator_.ctl("fault hold at 00").exit_code, 0);
        break;
      case Holdup::driver_page:
        driver_page_.emplace();
        EXPECT_TRUE(driver_page_->holds());
        break;
      case Holdup::holder:
        holder_.emplace(mk900::interface_path(mk900::kSerialUnit1));
        EXPECT_TRUE(holder_->holds());
        break;
    }
    busy_before_ = BusyAnswers();
  }

  // Whether a page has met the holdup: the held command came, or the data
  // source's open or lock found the scanner busy.
  bool Met() const {
    if (holdup_ == Holdup::first_answer) return emulator_.ctl("log").output.find("fault hold") != std::string::npos;
    return BusyAnswers() > busy_before_;
  }

  // Takes the holdup away: the scanner answers, or is free.
  void Release() {
    if (holdup_ == Holdup::first_answer) {
      EXPECT_EQ(emulator_.ctl("faults clear").exit_code, 0);
    }
    driver_page_.reset();
    holder_.reset();
  }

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

 private:
  // The busy answers of the data source's calls that the holdup makes busy.
  size_t BusyAnswers() const {
    const std::vector<std::string> results = launchertest::ClientResults(holdup_ == Holdup::holder ? "lock" : "open");
    return static_cast<size_t>(std::count(results.begin(), results.end(), scantool::hex(QRMHAL_BUSY)));
  }

  Holdup holdup_ = Holdup::first_answer;
  size_t busy_before_ = 0;
  std::optional<toolstest::DriverPage> driver_page_;
  std::optional<servicetest::Holder> holder_;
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

// A page that finds the scanner busy, with another program's page under way
// when the data source opens it or held by another application when the
// page starts, waits for it and writes the scanner's page once it is free.
TEST_F(LauncherWaits, APageWaitsForTheScannerAnotherProgramUses) {
  const toolstest::Image expected = ScanToolPage("grey", root_.path() / "tool.png");
  const struct {
    const char* name;
    Program program;
    Holdup holdup;
  } cases[] = {
      {"a scan opened during another program's page", Program::scan, Holdup::driver_page},
      {"a press opened during another program's page", Program::press, Holdup::driver_page},
      {"a scan started while another application holds the scanner", Program::scan, Holdup::holder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BackgroundProgram> run = StartHeldUp(c.program, c.holdup);
    Release();
    EXPECT_EQ(run->wait_for_exit(60s), 0) << run->errors();
    const std::vector<fs::path> pages = Pages();
    ASSERT_EQ(pages.size(), 1u) << run->errors();
    EXPECT_TRUE(SamePage(pages.front(), expected));
    fs::remove(pages.front());
  }
}

// A scanner busy for longer than a page waits for it fails the page with
// "scanner busy", once the page waited.
TEST_F(LauncherWaits, AScannerBusyForLongerThanThePageWaitsFailsAsBusy) {
  const struct {
    const char* name;
    Holdup holdup;
  } cases[] = {{"another program's page when the scanner is opened", Holdup::driver_page},
               {"another application holding the scanner when the page starts", Holdup::holder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hold(c.holdup);
    const auto started = std::chrono::steady_clock::now();
    const ProgramResult scanned = platform::testing::run_program("mk900-launcher", ScanInto(ScanFile()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, scantool::kLauncherPageBusyWait);
    EXPECT_EQ(scanned.exit_code, 1);
    EXPECT_NE(scanned.errors.find(kUnitName + ": "), std::string::npos) << scanned.errors;
    EXPECT_NE(scanned.errors.find("scanner busy"), std::string::npos) << scanned.errors;
    EXPECT_EQ(Pages(), std::vector<fs::path>{});
    Release();
  }
}

// A stop while the data source opens the scanner or waits for it, also
// when the scanner does not answer, ends a scan or a press within moments
// with 130 and no page, and the watch's check of its unit as a stop while
// it waits for a press does; the next scan has the scanner.
TEST_F(LauncherWaits, AStopWhileTheScannerIsOpenedEndsWithinMoments) {
  constexpr char kStopped[] = "mk900-launcher: stopped";
  const std::string press_stopped = kUnitName + ": stopped during the scan; its page was not written";
  const struct {
    const char* name;
    Program program;
    Holdup holdup;
    int signal_number;
    int exit_code;
    std::string said;
  } cases[] = {
      {"a scan, the scanner holding its answer", Program::scan, Holdup::first_answer, SIGINT, kExitStopped, kStopped},
      {"a scan, the scanner holding its answer, SIGTERM", Program::scan, Holdup::first_answer, SIGTERM, kExitStopped,
       kStopped},
      {"a scan waiting for another program's page", Program::scan, Holdup::driver_page, SIGINT, kExitStopped, kStopped},
      {"a scan waiting for the application that holds the scanner", Program::scan, Holdup::holder, SIGTERM,
       kExitStopped, kStopped},
      {"the watch's check, the scanner holding its answer", Program::watch_start, Holdup::first_answer, SIGINT, 0, ""},
      {"a press, the scanner holding its answer", Program::press, Holdup::first_answer, SIGTERM, kExitStopped,
       press_stopped},
      {"a press waiting for another program's page", Program::press, Holdup::driver_page, SIGINT, kExitStopped,
       press_stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BackgroundProgram> run = StartHeldUp(c.program, c.holdup);
    const auto asked = std::chrono::steady_clock::now();
    run->signal(c.signal_number);
    EXPECT_EQ(run->wait_for_exit(60s), c.exit_code) << run->errors();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << run->errors();
    EXPECT_NE(run->errors().find(c.said), std::string::npos) << run->errors();
    EXPECT_EQ(run->errors().find("no ready unit to watch"), std::string::npos) << run->errors();
    EXPECT_EQ(Pages(), std::vector<fs::path>{});
    Release();
    const ProgramResult after = platform::testing::run_program("mk900-launcher", ScanInto(ScanFile()));
    EXPECT_EQ(after.exit_code, 0) << after.errors;
    fs::remove(ScanFile());
  }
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
