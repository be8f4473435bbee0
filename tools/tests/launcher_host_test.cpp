// mk900-launcher against the running service: the host process loads the
// launcher plug-in, which loads the unit's data-source copy, which scans
// through the in-process client, the service and the command driver
// against the emulator. Button presses come from the emulator through the
// service's polling and the launcher's named events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "install.h"
#include "launcher_fixture.h"
#include "mk900/device_ids.h"
#include "planted_link.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "timed_sleepers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launchertest::Args;
using launchertest::PageArgs;
using launchertest::SamePage;
using launchertest::ScanToolPage;
using platform::testing::BackgroundProgram;
using platform::testing::ProgramResult;

const std::string kUnitName(mk900::kFriendlyName);

ProgramResult RunLauncher(const std::vector<std::string>& args) {
  return platform::testing::run_program("mk900-launcher", args);
}

// The lines of a watch that report events, in order.
std::vector<std::string> Reported(const BackgroundProgram& watch) {
  std::vector<std::string> lines;
  for (const std::string& line : watch.lines()) {
    if (line.rfind("event ", 0) == 0 || line.rfind("configure ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The sessions the data source closed so far: MSG_CLOSEDS in its trace.
size_t SourceSessions() {
  std::istringstream in(launchertest::ReadTrace());
  size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\tcall\t0x1\t0x0003\t0x0402\t") != std::string::npos) ++count;
  }
  return count;
}

class LauncherHost : public launchertest::LauncherServiceTest {
 protected:
  LauncherHost() : LauncherServiceTest({"--page", "chart"}) {}
};

// A press of the simplex button ends in a page, then a duplex press, a
// short and a long press in one watch: the duplex press is announced to
// nobody, the long one asks for the settings first. The second watch's
// pages number on after the first's in the same folder.
TEST_F(LauncherHost, ButtonPressesEndInPages) {
  ASSERT_EQ(emulator_.ctl("led 3").exit_code, 0);
  const fs::path buttons = root_.path() / "buttons";
  {
    BackgroundProgram watch("mk900-launcher",
                            Args({"watch", "--count", "1", "--output", buttons.string()}, PageArgs("colour")));
    ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
    ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
    ASSERT_EQ(watch.wait_for_exit(60s), 0) << watch.errors();
    EXPECT_EQ(Reported(watch), std::vector<std::string>{"event " + kUnitName + " SIMPLEX F3"});
  }
  EXPECT_EQ(FilesIn(buttons), std::vector<std::string>{kUnitName + "-SIMPLEX-F3-1.png"});

  // One process runs three sessions of the unit, each loading its data
  // source and unloading it: the one that checks the unit and one per
  // page. The sanitizers' exit checks of the host would fail it for
  // anything left behind.
  const size_t sessions_before = SourceSessions();
  {
    BackgroundProgram watch("mk900-launcher",
                            Args({"watch", "--count", "2", "--output", buttons.string()}, PageArgs("grey")));
    ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
    for (const char* press : {"press 3", "press 2", "press 2 long"}) ASSERT_EQ(emulator_.ctl(press).exit_code, 0);
    ASSERT_EQ(watch.wait_for_exit(60s), 0) << watch.errors();
    const std::string event = "event " + kUnitName + " SIMPLEX F3";
    EXPECT_EQ(Reported(watch), (std::vector<std::string>{event, "configure " + kUnitName, event}));
  }
  EXPECT_EQ(SourceSessions() - sessions_before, 3u);
  EXPECT_EQ(FilesIn(buttons),
            (std::vector<std::string>{kUnitName + "-SIMPLEX-F3-1.png", kUnitName + "-SIMPLEX-F3-2.png",
                                      kUnitName + "-SIMPLEX-F3-3.png"}));

  EXPECT_TRUE(
      SamePage(buttons / (kUnitName + "-SIMPLEX-F3-1.png"), ScanToolPage("colour", root_.path() / "colour.png")));
  const toolstest::Image grey = ScanToolPage("grey", root_.path() / "grey.png");
  EXPECT_TRUE(SamePage(buttons / (kUnitName + "-SIMPLEX-F3-2.png"), grey));
  EXPECT_TRUE(SamePage(buttons / (kUnitName + "-SIMPLEX-F3-3.png"), grey));
}

// A unit another program holds when the watch starts is watched all the
// same: once it is free, its press ends in a page. The other program is a
// scan that waits for the scanner's lamp, holding the scanner meanwhile.
TEST_F(LauncherHost, AUnitBusyAtTheStartIsScannedOnceFree) {
  ASSERT_EQ(emulator_.ctl("warmup 600000").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("lamp off").exit_code, 0);
  BackgroundProgram other("mk900-scan", Args(PageArgs("grey"), {"--output", (root_.path() / "other.png").string()}));
  ASSERT_TRUE(servicetest::WaitFor(
      [&] { return other.errors().find("waiting for the scanner lamp to warm up") != std::string::npos; }, 30000))
      << other.errors();
  const fs::path buttons = root_.path() / "buttons";
  BackgroundProgram watch("mk900-launcher",
                          Args({"watch", "--count", "1", "--output", buttons.string()}, PageArgs("grey")));
  ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
  other.signal(SIGKILL);
  other.wait_for_exit(30s);
  ASSERT_EQ(emulator_.ctl("lamp on").exit_code, 0);
  // The scan tool waits while the scanner is busy: after its page the
  // scanner is free.
  const toolstest::Image grey = ScanToolPage("grey", root_.path() / "grey.png");
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  ASSERT_EQ(watch.wait_for_exit(60s), 0) << watch.errors();
  EXPECT_NE(watch.errors().find(kUnitName + " is busy"), std::string::npos) << watch.errors();
  EXPECT_EQ(FilesIn(buttons), std::vector<std::string>{kUnitName + "-SIMPLEX-F1-1.png"});
  EXPECT_TRUE(SamePage(buttons / (kUnitName + "-SIMPLEX-F1-1.png"), grey));
}

// A watch waiting for a press sleeps until something wakes it (a press, a
// stop, a change in the root): none of its threads waits with a time-out,
// for a program meant to run for hours. A stop then ends it at once.
TEST_F(LauncherHost, AnIdleWatchSleepsUntilAStopEndsIt) {
  BackgroundProgram watch("mk900-launcher",
                          Args({"watch", "--output", (root_.path() / "buttons").string()}, PageArgs("grey")));
  ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
  const auto timed = tools_testing::TimedSleepers(watch.pid(), 30s);
  ASSERT_TRUE(timed) << "the watch's threads were never all asleep at once";
  EXPECT_EQ(*timed, std::vector<std::string>{}) << "threads that wake by themselves";
  watch.signal(SIGINT);
  EXPECT_EQ(watch.wait_for_exit(20s), 0) << watch.errors();
}

// scan writes mk900-scan's page: the module's blue, green, red rows and its
// line art with 0 for black come out as the scanner's image.
TEST_F(LauncherHost, ScanWritesTheScannersPage) {
  for (const char* mode : {"colour", "lineart"}) {
    SCOPED_TRACE(mode);
    const fs::path file = root_.path() / (std::string(mode) + "-launcher.png");
    const ProgramResult scanned = RunLauncher(Args({"scan", "--output", file.string()}, PageArgs(mode)));
    ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
    EXPECT_TRUE(SamePage(file, ScanToolPage(mode, root_.path() / (std::string(mode) + "-tool.png"))));
  }
}

// A file that cannot be written is said before the scanner runs: by scan
// at once, by watch before it watches.
TEST_F(LauncherHost, AnOutputThatCannotBeWrittenIsSaidBeforeTheScan) {
  const fs::path file = root_.path() / "missing" / "page.png";
  const ProgramResult scanned = RunLauncher(Args({"scan", "--output", file.string()}, PageArgs("grey")));
  EXPECT_EQ(scanned.exit_code, 1);
  EXPECT_NE(scanned.errors.find("cannot write " + file.string() + ": no such file or directory"), std::string::npos)
      << scanned.errors;
  EXPECT_EQ(scanned.output.find("scanning"), std::string::npos) << scanned.output;
  EXPECT_EQ(SourceSessions(), 0u) << "the data source was never opened";

  const fs::path not_a_folder = root_.path() / "file";
  std::ofstream(not_a_folder) << "a file";
  const ProgramResult watched =
      RunLauncher(Args({"watch", "--count", "1", "--output", not_a_folder.string()}, PageArgs("grey")));
  EXPECT_EQ(watched.exit_code, 1);
  EXPECT_NE(watched.errors.find("cannot write pages into " + not_a_folder.string() + ": it is not a folder"),
            std::string::npos)
      << watched.errors;
  EXPECT_EQ(watched.output.find("watching"), std::string::npos) << watched.output;
}

// The administrator names a folder through a link another user planted in
// that user's folder, to a private folder of the administrator's: watch
// refuses it before it watches, list --pictures writes no picture, and
// neither makes a folder where the link leads.
TEST_F(LauncherHost, AFolderThroughAnotherUsersLinkIsRefusedAndNothingIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder and links need the administrator";
  tools_testing::PlantedLink planted;
  ASSERT_NO_FATAL_FAILURE(tools_testing::plant_link(root_.path(), planted));
  const std::string refusal = planted.refusal();

  const fs::path buttons = planted.link / "buttons";
  BackgroundProgram watch("mk900-launcher",
                          Args({"watch", "--count", "1", "--output", buttons.string()}, PageArgs("grey")));
  EXPECT_EQ(watch.wait_for_exit(60s), 1) << watch.errors();
  EXPECT_NE(watch.errors().find("cannot write pages into " + buttons.string() + ": " + refusal), std::string::npos)
      << watch.errors();
  EXPECT_EQ(watch.lines(), std::vector<std::string>{});

  const fs::path pictures = planted.link / "pictures";
  const ProgramResult listed = RunLauncher({"list", "--pictures", pictures.string()});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_NE(listed.errors.find("cannot write pictures into " + pictures.string() + ": " + refusal), std::string::npos)
      << listed.errors;
  EXPECT_EQ(FilesIn(planted.target), std::vector<std::string>{});
}

// Another writer of the folder (a second watch) takes the name of the page
// under way: the page takes the next free name, and the other's file stays.
// The watch is held (stopped) once the page's image data began, while the
// name is taken.
TEST_F(LauncherHost, APageWhoseNameWasTakenMeanwhileTakesTheNextFreeOne) {
  const fs::path buttons = root_.path() / "buttons";
  BackgroundProgram watch("mk900-launcher", {"watch", "--count", "1", "--output", buttons.string(), "--mode", "colour",
                                             "--resolution", "300", "--area", "letter"});
  ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
  // The page's many reads each wait, so that it is still under way when
  // its image data began.
  ASSERT_EQ(emulator_.ctl("latency 200").exit_code, 0);
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  ASSERT_TRUE(emulator_.wait_for_log("cdb 28 00 00")) << watch.errors();
  watch.signal(SIGSTOP);
  const fs::path taken = buttons / (kUnitName + "-SIMPLEX-F1-1.png");
  const bool free = !fs::exists(taken);
  std::ofstream(taken) << "another writer's page";
  watch.signal(SIGCONT);
  ASSERT_TRUE(free) << "the page was complete before it was held";
  ASSERT_EQ(emulator_.ctl("latency 0").exit_code, 0);
  ASSERT_EQ(watch.wait_for_exit(120s), 0) << watch.errors();
  const fs::path page = buttons / (kUnitName + "-SIMPLEX-F1-2.png");
  EXPECT_EQ(FilesIn(buttons), (std::vector<std::string>{taken.filename().string(), page.filename().string()}));
  EXPECT_NE(std::find(watch.lines().begin(), watch.lines().end(), "wrote " + page.string()), watch.lines().end())
      << ::testing::PrintToString(watch.lines());
  std::ifstream in(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another writer's page");
  toolstest::Image image;
  ASSERT_TRUE(toolstest::decode_png(page, image));
  // 8.5 x 11 in at 300 dpi, the line aligned down to the scanner's bound.
  EXPECT_NEAR(image.width, 2550u, 4u);
  EXPECT_EQ(image.height, 3300u);
}

// An installed unit that is unplugged is listed as not connected, and a
// scan of it says so.
TEST_F(LauncherHost, AnUnpluggedUnitIsListedAsNotConnected) {
  ASSERT_EQ(emulator_.ctl("unplug").exit_code, 0);
  const ProgramResult listed = RunLauncher({"list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.errors;
  EXPECT_EQ(listed.output, "1\t" + kUnitName + "\tnot connected\n");
  const fs::path file = root_.path() / "unplugged.png";
  const ProgramResult scanned = RunLauncher(Args({"scan", "--output", file.string()}, PageArgs("grey")));
  EXPECT_EQ(scanned.exit_code, 1);
  EXPECT_NE(scanned.errors.find(kUnitName + " is not connected"), std::string::npos) << scanned.errors;
  EXPECT_FALSE(fs::exists(file));
}

// A resolution the scanner does not offer fails CONFIG: the failure names
// the launcher status CONFIG returned and why, in the scan tool's words, and
// a watch whose scan failed exits with 1 as a scan does.
TEST_F(LauncherHost, AFailedConfigIsNamedAndFailsScanAndWatch) {
  const std::vector<std::string> unoffered = {"--mode", "grey", "--resolution", "123", "--area", "letter"};
  const ProgramResult tool =
      platform::testing::run_program("mk900-scan", Args(unoffered, {"--output", (root_.path() / "tool.png").string()}));
  ASSERT_EQ(tool.exit_code, 1);
  const std::string reason = tool.errors.substr(tool.errors.find(": ") + 2);
  ASSERT_NE(reason.find("123 dpi"), std::string::npos) << tool.errors;
  const std::string named = kUnitName + ": CONFIG: QLHARDWARE_STATUS_FAIL: " + reason;
  const fs::path file = root_.path() / "unoffered.png";
  const ProgramResult scanned = RunLauncher(Args({"scan", "--output", file.string()}, unoffered));
  EXPECT_EQ(scanned.exit_code, 1);
  EXPECT_NE(scanned.errors.find(named), std::string::npos) << scanned.errors;
  EXPECT_FALSE(fs::exists(file));

  const fs::path buttons = root_.path() / "buttons";
  BackgroundProgram watch("mk900-launcher", Args({"watch", "--count", "1", "--output", buttons.string()}, unoffered));
  ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
  ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
  EXPECT_EQ(watch.wait_for_exit(60s), 1) << watch.errors();
  EXPECT_NE(watch.errors().find(named), std::string::npos) << watch.errors();
  EXPECT_EQ(FilesIn(buttons), std::vector<std::string>{});
}

// Arguments and the root are checked before anything is loaded.
TEST(LauncherHostCommandLine, ExitsAsTheUserExpects) {
  platform::testing::TempRoot root;
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* says;  // on stdout for 0, else on stderr
  } cases[] = {
      {{"--help"}, 0, "Usage: mk900-launcher"},
      {{"scan", "--help"}, 0, "Usage: mk900-launcher"},
      {{}, 2, "no command given"},
      {{"print"}, 2, "unknown command 'print'"},
      {{"scan", "--mode", "sepia", "--output", "x.png"}, 2, "bad value 'sepia' for --mode"},
      {{"scan", "--mode", "grey"}, 2, "scan needs --output"},
      {{"list", "--count", "2"}, 2, "unknown option '--count'"},
      {{"list"}, 1, "no launcher hardware module is installed"},
  };
  for (const auto& c : cases) {
    const ProgramResult run = RunLauncher(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.says;
    EXPECT_NE((c.exit_code == 0 ? run.output : run.errors).find(c.says), std::string::npos) << run.output << run.errors;
  }
  // A root that is not the user's own is refused before any module loads.
  fs::permissions(root.path(), fs::perms::group_write, fs::perm_options::add);
  const ProgramResult refused = RunLauncher({"list"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.errors.find(root.path().string()), std::string::npos) << refused.errors;
}

}  // namespace

namespace {

// The pixels of launcher/resources/`name` as RGBA, the part from column
// `left` of `width` columns; white pixels of an opaque picture become
// transparent, and transparent ones all 0, as the module's icons give them.
std::vector<uint8_t> ResourcePixels(const std::string& name, uint32_t left, uint32_t width) {
  const fs::path file = fs::path(MK900_LAUNCHER_RESOURCES) / name;
  toolstest::Image image;
  EXPECT_TRUE(toolstest::decode_png(file, image)) << file;
  const bool alpha = image.colour_type == 6;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = left; x < left + width; ++x) {
      uint8_t rgba[4] = {static_cast<uint8_t>(image.sample(x, y, 0)), static_cast<uint8_t>(image.sample(x, y, 1)),
                         static_cast<uint8_t>(image.sample(x, y, 2)),
                         static_cast<uint8_t>(alpha ? image.sample(x, y, 3) : 255)};
      const bool white = rgba[0] == 255 && rgba[1] == 255 && rgba[2] == 255;
      if (rgba[3] == 0 || (!alpha && white)) std::fill(std::begin(rgba), std::end(rgba), 0);
      pixels.insert(pixels.end(), std::begin(rgba), std::end(rgba));
    }
  }
  return pixels;
}

// A second unit of the model with its own emulator (the pattern page) and
// its own service, installed beside the fixture's.
class LauncherTwoUnits : public LauncherHost {
 protected:
  void SetUp() override {
    LauncherHost::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(second_.started());
    mk900install::Options options;
    options.interface_path = second_.path();
    options.program_dir = platform::testing::build_bin_dir();
    options.digit = 1;
    const mk900install::Result installed = mk900install::install_service(options);
    ASSERT_TRUE(installed.ok) << installed.error;
    second_service_ = "MK900HS_" + installed.instance + "_1";
    second_instance_ = installed.instance;
    ASSERT_TRUE(servicetest::WaitForServiceState(SERVICE_RUNNING, 30000, second_service_));
    const mk900install::Result launcher = mk900install::install_launcher(options);
    ASSERT_TRUE(launcher.ok) << launcher.error;
  }
  void TearDown() override {
    if (!second_service_.empty()) servicetest::StopNamedService(second_service_);
    LauncherHost::TearDown();
  }

  void SetSecondDisabled(bool disabled) {
    platform::RegKey key;
    ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, std::string(platform::kStillImageClassKey) + "\\" + second_instance_,
                       KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(key.set_dword(platform::kConfigFlagsValue, disabled ? platform::CONFIGFLAG_DISABLED : 0), ERROR_SUCCESS);
  }

  devsim::testing::RunningEmulator second_{std::string(mk900::kSerialUnit2), {"--page", "pattern"}};
  std::string second_service_;
  std::string second_instance_;
};

TEST_F(LauncherTwoUnits, EachUnitHasItsNameItsEventsAndItsPage) {
  const std::string second_name = kUnitName + " #2";
  const fs::path profiles = platform::SystemRoot::program_files_dir() / "Halvorn" / "Quicklane 4.0" / "Profiles";
  const fs::path pictures = root_.path() / "pictures";
  ProgramResult listed = RunLauncher({"list", "--pictures", pictures.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.errors;
  EXPECT_EQ(listed.output, "1\t" + kUnitName + "\tready\n2\t" + second_name + "\tready\n");
  EXPECT_TRUE(fs::exists(profiles / (kUnitName + ".ql")));
  EXPECT_TRUE(fs::exists(profiles / (second_name + ".ql"))) << "the base profile is copied for the second unit";

  // The module's pictures: the halves of its bitmap, white transparent, and
  // its 48-pixel icon.
  const struct {
    const char* resource;
    uint32_t left, width;
  } expected[] = {{"bitmap_201.png", 0, 36}, {"bitmap_201.png", 36, 36}, {"icon_202_48.png", 0, 48}};
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    toolstest::Image picture;
    ASSERT_TRUE(toolstest::decode_png(pictures / ("MK 900-" + std::to_string(index) + ".png"), picture))
        << ::testing::PrintToString(FilesIn(pictures));
    EXPECT_EQ(picture.width, expected[index].width);
    EXPECT_EQ(picture.data, ResourcePixels(expected[index].resource, expected[index].left, expected[index].width));
  }

  SetSecondDisabled(true);
  listed = RunLauncher({"list"});
  SetSecondDisabled(false);
  EXPECT_EQ(listed.output, "1\t" + kUnitName + "\tready\n2\t" + second_name + "\tnot started\n") << listed.errors;

  // A press on the second unit's button scans the second unit only.
  const fs::path buttons = root_.path() / "buttons";
  {
    BackgroundProgram watch("mk900-launcher",
                            Args({"watch", "--count", "1", "--output", buttons.string()}, PageArgs("grey")));
    ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
    ASSERT_TRUE(watch.wait_for_line("watching " + second_name, 30s)) << watch.errors();
    ASSERT_EQ(second_.ctl("press 2").exit_code, 0);
    ASSERT_EQ(watch.wait_for_exit(60s), 0) << watch.errors();
    EXPECT_EQ(Reported(watch), std::vector<std::string>{"event " + second_name + " SIMPLEX F1"});
  }
  EXPECT_EQ(FilesIn(buttons), std::vector<std::string>{second_name + "-SIMPLEX-F1-1.png"});
  EXPECT_TRUE(SamePage(buttons / (second_name + "-SIMPLEX-F1-1.png"),
                       ScanToolPage("grey", root_.path() / "second.png", {"--device", second_instance_})));
}

// Ctrl-C during a page of the paced emulator ends the scan in bounded
// time with 130, writes nothing and leaves nothing locked.
class LauncherHostPaced : public launchertest::LauncherServiceTest {
 protected:
  LauncherHostPaced() : LauncherServiceTest({"--pace", "usb2"}) {}
};

// A stop during a press's scan: the page under way is not written, and the
// watch says so and ends with 130, as a scan does.
TEST_F(LauncherHostPaced, AStopDuringAWatchScanSaysThePageWasNotWritten) {
  const fs::path buttons = root_.path() / "buttons";
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ASSERT_EQ(emulator_.ctl("log clear").exit_code, 0);
    BackgroundProgram watch("mk900-launcher", {"watch", "--output", buttons.string(), "--mode", "colour",
                                               "--resolution", "600", "--area", "a4"});
    ASSERT_TRUE(watch.wait_for_line("watching " + kUnitName, 30s)) << watch.errors();
    ASSERT_EQ(emulator_.ctl("press 2").exit_code, 0);
    ASSERT_TRUE(emulator_.wait_for_log("cdb 28 00 00")) << watch.errors();
    watch.signal(signal_number);
    EXPECT_EQ(watch.wait_for_exit(20s), 130) << watch.errors();
    EXPECT_NE(watch.errors().find(kUnitName + ": stopped during the scan; its page was not written"), std::string::npos)
        << watch.errors();
    EXPECT_EQ(FilesIn(buttons), std::vector<std::string>{});
  }
}

TEST_F(LauncherHostPaced, CtrlCEndsAScanWith130) {
  const fs::path file = root_.path() / "stopped.png";
  BackgroundProgram scan(
      "mk900-launcher", {"scan", "--mode", "colour", "--resolution", "600", "--area", "a4", "--output", file.string()});
  ASSERT_TRUE(scan.wait_for_line("scanning " + kUnitName, 30s)) << scan.errors();
  scan.signal(SIGINT);
  EXPECT_EQ(scan.wait_for_exit(20s), 130) << scan.errors();
  EXPECT_FALSE(fs::exists(file));
  const ProgramResult after = platform::testing::run_program(
      "mk900-scan", Args(PageArgs("grey"), {"--output", (root_.path() / "after.png").string()}));
  EXPECT_EQ(after.exit_code, 0) << after.errors;
}

}  // namespace
