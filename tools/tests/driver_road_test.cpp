// The units of the other device families and the SCSI unit as a user meets
// them: each emulator profile in a fresh root, set up with mk900-install
// (and, for the ASPI target, the ASPI layer stand-in copied into the root),
// then listed and scanned by name with mk900-scan --via driver run as a
// program, the feeder units' sheets on one side and on both; and what the
// tool and the installer say when the unit asked for
// is none that a road serves; and the process that scans the ASPI unit,
// page after page and stopped by Ctrl-C.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "platform/device/aspi.h"
#include "platform/device/still_image_registry.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "png_decode.h"

namespace toolstest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::BackgroundProgram;
using platform::testing::ProgramResult;
using platform::testing::run_program;

bool says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sample k (0 red, 1 green, 2 blue) of the emulator's pattern at pixel
// (x, y) of a window at the platen's top left corner at `dpi`: red grows
// with the pixel, green with the line, blue with both (600-dpi units). The
// rear side of the feeder's first sheet shows it with its colours inverted.
int pattern_sample(uint32_t x, uint32_t y, int k, uint32_t dpi, bool rear) {
  const uint32_t across = x * 600 / dpi, down = y * 600 / dpi;
  const uint32_t values[] = {across, down, across + down};
  const int value = static_cast<int>(values[k] % 256);
  return rear ? 255 - value : value;
}

// The samples of a colour page that stray from the pattern side it shows,
// of those compared. At a resolution the unit scans (75 dpi and above)
// every sample is compared and none may stray; below it the host resamples,
// and the flatbed tests' tolerance holds: the green samples within 16
// levels (the pattern's wrap from 255 to 0 blends some lines).
struct Strays {
  int count = 0;
  int compared = 0;
};
Strays strays_from_pattern(const Image& image, uint32_t dpi, bool rear) {
  const bool resampled = dpi < 75;
  Strays strays;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      for (int k = resampled ? 1 : 0; k < (resampled ? 2 : 3); ++k) {
        const int d = std::abs(image.sample(x, y, k) - pattern_sample(x, y, k, dpi, rear));
        strays.count += std::min(d, 256 - d) > (resampled ? 16 : 0);
        ++strays.compared;
      }
    }
  }
  return strays;
}

class DriverRoad : public platform::testing::RootTest {
 protected:
  fs::path output() const { return root_.path() / "page.png"; }

  // The ASPI layer where the driver looks for it, as the README has the
  // user put it there.
  static void put_aspi_layer() {
    fs::create_directories(platform::SystemRoot::system_dir());
    fs::copy_file(platform::testing::build_lib_dir() / platform::kAspiLibraryFile,
                  platform::SystemRoot::system_dir() / platform::kAspiLibraryFile,
                  fs::copy_options::overwrite_existing);
  }

  static bool any_instance() {
    platform::RegKey key;
    std::string name;
    return key.open(HKEY_LOCAL_MACHINE, platform::kStillImageClassKey, KEY_READ) == ERROR_SUCCESS &&
           key.enum_key(0, name) == ERROR_SUCCESS;
  }

  // Sets the root up for the unit that runs with mk900-install (with
  // `install`) and returns the first name the driver lists; empty when a
  // step failed. What the installer said goes to *installer.
  static std::string install_and_list(const std::vector<std::string>& install, std::string* installer = nullptr) {
    const ProgramResult installed = run_program("mk900-install", install);
    EXPECT_EQ(installed.exit_code, 0) << installed.errors;
    if (installer != nullptr) *installer = installed.output;
    const ProgramResult listed = scan({"--list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.errors;
    std::string name;
    std::istringstream(listed.output) >> name;
    return name;
  }

  static ProgramResult scan(std::vector<std::string> args, const platform::testing::ProgramPlace& place = {}) {
    args.insert(args.begin(), {"--via", "driver"});
    return run_program("mk900-scan", args, place);
  }
};

// Every non-MK900 profile: the installer places the command driver without
// an MK900 instance, the driver's list names the unit, and the unit's
// flatbed page is the platen pattern (the feeder units' sheets: below).
TEST_F(DriverRoad, EveryUnitIsInstalledListedAndScannedByItsName) {
  struct Unit {
    const char* profile;
    std::vector<std::string> attach;   // the emulator's attachment
    std::vector<std::string> install;  // how mk900-install names the unit
    const char* name;                  // the beginning of the driver's name of it
  } units[] = {
      {"brantel", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2b20:U1"},
      {"kelsor", {}, {"--serial", "U1"}, "usb:0x3c41:0x0510:U1"},
      {"prnu", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2200:U1"},
      {"prnu-interleaved", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2200:U1"},
      {"v30", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2300:U1"},
      {"v33", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2303:U1"},
      {"x40-engine", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2400:U1"},
      {"x41", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2401:U1"},
      {"x42", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2402:U1"},
      {"scsi", {"--scsi", "scanner"}, {"--serial", "U1"}, "scsi:CORVANE:RS-270:U1"},
      {"scsi", {"--scsi", "aspi:0:3"}, {"--path", "aspi:0:3"}, "scsi:CORVANE:RS-270:U1"},
      {"cont", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2a05:U1"},
      {"prnu-feeder", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2200:U1"},
      {"x40", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2400:U1"},
      {"d2", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2d00:U1"},
      {"three-pass", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2a03:U1"},
  };
  for (const Unit& u : units) {
    SCOPED_TRACE(std::string(u.profile) + (u.attach.empty() ? "" : " " + u.attach.back()));
    const platform::testing::TempRoot root;
    std::vector<std::string> start{"--profile", u.profile, "--page", "pattern"};
    start.insert(start.end(), u.attach.begin(), u.attach.end());
    const devsim::testing::RunningEmulator emulator("U1", start);
    ASSERT_TRUE(emulator.started());
    if (u.attach.size() == 2 && u.attach[1].starts_with("aspi:")) put_aspi_layer();
    std::string installer;
    const std::string name = install_and_list(u.install, &installer);
    EXPECT_TRUE(says(installer, "installed the command driver for")) << installer;
    EXPECT_TRUE(fs::is_regular_file(platform::SystemRoot::system_dir() / "libMK900.so"));
    EXPECT_FALSE(any_instance());
    EXPECT_TRUE(name.starts_with(u.name)) << name;

    const ProgramResult scanned = scan({"--device", name, "--mode", "colour", "--area", "0,0,40,40", "--resolution",
                                        "150", "--output", output().string()});
    ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    EXPECT_EQ(image.width, 236u);  // 40 mm at 150 dpi
    EXPECT_EQ(image.height, 236u);
    EXPECT_EQ(strays_from_pattern(image, 150, false).count, 0);
    fs::remove(output());
  }
}

// The family-1 engine unit scans at most 295 mm of its 431 mm flatbed: an
// area beyond that is refused as on any unit whose flatbed it leaves, and
// never comes with made-up rows; a page of letter size comes whole. A page
// that the unit ends early comes as on the MK900: the lines that came,
// white below them, the warning and exit 0.
TEST_F(DriverRoad, TheEngineUnitsFlatbedIsTheLengthItsDriverScans) {
  for (const char* profile : {"brantel", "mk900"}) {
    SCOPED_TRACE(profile);
    const platform::testing::TempRoot root;
    const devsim::testing::RunningEmulator emulator("U1", {"--profile", profile, "--page", "pattern"});
    ASSERT_TRUE(emulator.started());
    const std::string name = install_and_list({"--serial", "U1"});
    ASSERT_FALSE(name.empty());
    const auto scan_area = [&](const std::string& area) {
      return scan(
          {"--device", name, "--mode", "colour", "--resolution", "150", "--area", area, "--output", output().string()});
    };
    if (std::string(profile) == "brantel") {
      for (const char* area : {"a4", "0,0,200,431"}) {
        SCOPED_TRACE(area);
        const ProgramResult refused = scan_area(area);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_TRUE(says(refused.errors, "lies outside the flatbed (302.3 x 295.0 mm)")) << refused.errors;
        EXPECT_FALSE(fs::exists(output()));
      }
      const ProgramResult whole = scan_area("letter");
      ASSERT_EQ(whole.exit_code, 0) << whole.errors;
      EXPECT_FALSE(says(whole.errors, "the page ended")) << whole.errors;
      Image image;
      ASSERT_TRUE(decode_png(output(), image));
      EXPECT_EQ(image.height, 1650u);  // 11 in at 150 dpi
      EXPECT_EQ(strays_from_pattern(image, 150, false).count, 0);
      fs::remove(output());
    }

    // The unit ends the letter page after 300 of its 1650 lines.
    ASSERT_EQ(emulator.ctl("fault short 300").exit_code, 0);
    const ProgramResult cut = scan_area("letter");
    ASSERT_EQ(cut.exit_code, 0) << cut.errors;
    EXPECT_TRUE(says(cut.errors, "the page ended after 300 of 1650 lines")) << cut.errors;
    Image image;
    ASSERT_TRUE(decode_png(output(), image));
    ASSERT_EQ(image.height, 1650u);
    int strays = 0, dark = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        for (int k = 0; k < 3; ++k) {
          if (y < 300) {
            strays += image.sample(x, y, k) != pattern_sample(x, y, k, 150, false);
          } else {
            dark += image.sample(x, y, k) != 255;
          }
        }
      }
    }
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(dark, 0) << "samples below the page's end that are not white";
    fs::remove(output());
  }
}

// Every unit with a sheet feeder that the emulator offers, as a user scans
// it by name: the front side of a sheet (ADF) and both sides (Duplex), at a
// width that is no whole number of the units' pixel bounds (150 dpi) and at
// a resolution the host resamples (50 dpi), with the pages kept in memory
// and spooled to a file. Each page is the side of the sheet it shows, the
// rear page the sheet's own rear; a unit whose two sides the driver cannot
// read refuses the duplex job, saying so and naming the source that scans
// them, and writes no file.
struct FeederUnit {
  const char* profile;
  bool both_sides;  // the driver reads both sides of its sheets
};

class DriverRoadFeeder : public DriverRoad, public ::testing::WithParamInterface<FeederUnit> {};

TEST_P(DriverRoadFeeder, PagesAreTheSheetsSidesOrTheDuplexJobIsRefused) {
  const FeederUnit& u = GetParam();
  const devsim::testing::RunningEmulator emulator("U1", {"--profile", u.profile, "--page", "pattern"});
  ASSERT_TRUE(emulator.started());
  const std::string name = install_and_list({"--serial", "U1"});
  ASSERT_FALSE(name.empty());
  const fs::path rear_output = root_.path() / "page-rear.png";
  for (const std::string source : {"ADF", "Duplex"}) {
    for (const uint32_t dpi : {150u, 50u}) {
      for (const bool spooled : {false, true}) {
        SCOPED_TRACE(source + " at " + std::to_string(dpi) + " dpi" + (spooled ? ", spooled" : ""));
        // Each scan takes the first sheet of a tray filled anew.
        ASSERT_EQ(emulator.ctl("paper loaded").exit_code, 0);
        // So little memory for the pages that the driver spools them to files.
        platform::testing::ProgramPlace place;
        if (spooled) place.variables = {"MK900_TOTAL_MEMORY=4096"};
        const ProgramResult scanned = scan({"--device", name, "--source", source, "--mode", "colour", "--resolution",
                                            std::to_string(dpi), "--area", "0,0,40,40", "--output", output().string()},
                                           place);
        const bool duplex = source == "Duplex";
        if (duplex && !u.both_sides) {
          EXPECT_EQ(scanned.exit_code, 1);
          EXPECT_TRUE(says(scanned.errors, "cannot read both sides of a sheet from this scanner (error 123)"))
              << scanned.errors;
          EXPECT_TRUE(says(scanned.errors, "scan the front sides with --source ADF")) << scanned.errors;
          EXPECT_FALSE(fs::exists(output()));
          EXPECT_FALSE(fs::exists(rear_output));
          continue;
        }
        ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
        EXPECT_FALSE(says(scanned.errors, "the page ended")) << scanned.errors;
        std::vector<std::pair<fs::path, bool>> pages{{output(), false}};
        if (duplex) pages.emplace_back(rear_output, true);
        for (const auto& [page, rear] : pages) {
          SCOPED_TRACE(rear ? "the rear side" : "the front side");
          Image image;
          ASSERT_TRUE(decode_png(page, image)) << page;
          EXPECT_EQ(image.width, dpi == 150 ? 236u : 79u);  // 40 mm
          EXPECT_EQ(image.height, image.width);
          const Strays strays = strays_from_pattern(image, dpi, rear);
          if (dpi < 75) {
            EXPECT_LT(strays.count, strays.compared / 10) << strays.count << " samples far from the side";
          } else {
            EXPECT_EQ(strays.count, 0);
          }
          fs::remove(page);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFeederUnit, DriverRoadFeeder,
                         ::testing::Values(FeederUnit{"feeder", false}, FeederUnit{"brantel", true},
                                           FeederUnit{"cont", true}, FeederUnit{"cont-duplex", false},
                                           FeederUnit{"d2", true}, FeederUnit{"d2-sequential", true},
                                           FeederUnit{"prnu-feeder", false}, FeederUnit{"x40", false},
                                           FeederUnit{"x40-engine", false}, FeederUnit{"x41", false},
                                           FeederUnit{"x42", false}, FeederUnit{"v30", true}, FeederUnit{"v33", true},
                                           FeederUnit{"three-pass", true}),
                         [](const ::testing::TestParamInfo<FeederUnit>& info) {
                           std::string name = info.param.profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The SCSI unit on the ASPI layer, installed as the README has the user do
// it; nothing but a cancel ends a request the unit holds back.
class DriverRoadAspi : public DriverRoad {
 protected:
  void SetUp() override {
    ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);
    ASSERT_TRUE(emulator_.started());
    put_aspi_layer();
    const ProgramResult installed = run_program("mk900-install", {"--path", "aspi:0:3"});
    ASSERT_EQ(installed.exit_code, 0) << installed.errors;
    const ProgramResult listed = scan({"--list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    std::istringstream(listed.output) >> name_;
    ASSERT_TRUE(name_.starts_with("scsi:CORVANE:RS-270:U1")) << listed.output;
  }
  void TearDown() override { ::unsetenv("MK900_IO_WATCHDOG_MS"); }

  // Polls the emulator's log until it holds `seen`, for at most 30 s.
  bool emulator_logged(const std::string& seen) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (emulator_.ctl("log").output.find(seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  const devsim::testing::RunningEmulator emulator_{"U1", {"--profile", "scsi", "--scsi", "aspi:0:3"}};
  std::string name_;
};

// Each process that scanned a whole page through the ASPI layer unloads it
// and exits 0.
TEST_F(DriverRoadAspi, EveryProcessThatScannedAPageExitsCleanly) {
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ProgramResult scanned =
        scan({"--device", name_, "--mode", "grey", "--resolution", "100", "--output", output().string()});
    ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
    ASSERT_TRUE(fs::remove(output()));
  }
}

// Ctrl-C while the unit holds back an image READ ends the tool as cancelled
// within 5 s: the driver aborts the layer's request, releases the unit and
// unloads the layer, and the process exits by itself.
TEST_F(DriverRoadAspi, CtrlCEndsAStalledReadWithin5Seconds) {
  ASSERT_EQ(emulator_.ctl("fault stall at 28:00 nth 2").exit_code, 0);
  BackgroundProgram run("mk900-scan", {"--via", "driver", "--device", name_, "--output", output().string()});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(emulator_logged("fault stall")) << run.errors();
  const auto interrupted = std::chrono::steady_clock::now();
  run.signal(SIGINT);
  const std::optional<int> exit_code = run.wait_for_exit(60s);
  ASSERT_TRUE(exit_code.has_value()) << "mk900-scan did not end after Ctrl-C";
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 5s);
  EXPECT_EQ(*exit_code, 130) << run.errors();
  EXPECT_TRUE(says(run.errors(), "scan cancelled")) << run.errors();
  EXPECT_FALSE(fs::exists(output()));
  // The last command the unit saw releases it.
  const std::string log = emulator_.ctl("log").output;
  const size_t last = log.rfind("cdb ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(log.substr(last, 6), "cdb 17") << log.substr(last);
}

// With no unit listed, the driver road says what runs in the root and why
// the driver took none of it; it says to start an emulator only when none
// runs, and that the root has no ASPI layer when it has none.
TEST_F(DriverRoad, NothingListedSaysWhatRunsAndWhyNoneFits) {
  const std::string layer = (platform::SystemRoot::system_dir() / platform::kAspiLibraryFile).string();
  {
    SCOPED_TRACE("nothing runs, no ASPI layer");
    const ProgramResult listed = scan({"--list"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_TRUE(says(listed.errors, "no scanner found in the system root " + root_.path().string())) << listed.errors;
    EXPECT_TRUE(says(listed.errors, "the root has no ASPI layer (" + layer + ")")) << listed.errors;
    EXPECT_TRUE(says(listed.errors, "mk900-devsim --daemon")) << listed.errors;
  }
  {
    SCOPED_TRACE("an ASPI target runs, no ASPI layer");
    const devsim::testing::RunningEmulator emulator("U1", {"--profile", "scsi", "--scsi", "aspi:1:5"});
    ASSERT_TRUE(emulator.started());
    const ProgramResult listed = scan({"--list"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_TRUE(says(listed.errors,
                     "the SCSI unit aspi:1:5 runs there, but it is reached through an ASPI layer, "
                     "and the root has none (" +
                         layer + ")"))
        << listed.errors;
    EXPECT_FALSE(says(listed.errors, "mk900-devsim --daemon")) << listed.errors;
    // The installer cannot tell the target's serial either, and makes no
    // MK900 instance of it; with the layer in place it finds the unit.
    const ProgramResult refused = run_program("mk900-install", {"--serial", "U1"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(says(refused.errors, "the root has no ASPI layer (" + layer + ")")) << refused.errors;
    EXPECT_FALSE(any_instance());
    put_aspi_layer();
    EXPECT_EQ(scan({"--list"}).exit_code, 0);
    const ProgramResult installed = run_program("mk900-install", {"--serial", "U1"});
    EXPECT_EQ(installed.exit_code, 0) << installed.errors;
    EXPECT_TRUE(says(installed.output, "installed the command driver for the CORVANE RS-270 scsi:CORVANE:RS-270:U1"))
        << installed.output;
    EXPECT_FALSE(any_instance());
  }
  {
    SCOPED_TRACE("an unplugged unit");
    const devsim::testing::RunningEmulator emulator("U2", {"--profile", "v30"});
    ASSERT_TRUE(emulator.started());
    ASSERT_EQ(emulator.ctl("unplug").exit_code, 0);
    const ProgramResult scanned = scan({"--output", output().string()});
    EXPECT_EQ(scanned.exit_code, 1);
    EXPECT_TRUE(says(scanned.errors, emulator.path() + " runs there, but it is unplugged")) << scanned.errors;
    EXPECT_FALSE(fs::exists(output()));
  }
}

// The roads above the command driver serve only the MK900: asked for
// another unit, or finding only other units running, they say so and name
// the driver road; the installer refuses them the MK900's service.
TEST_F(DriverRoad, RoadsAboveTheDriverSendOtherUnitsToIt) {
  const devsim::testing::RunningEmulator emulator("U1", {"--profile", "brantel"});
  ASSERT_TRUE(emulator.started());
  for (const std::string via : {"inproc", "service", "lld"}) {
    SCOPED_TRACE(via);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--device", emulator.path()}, {"--device", "usb:0x1e5a:0x2b20:U1"}}) {
      std::vector<std::string> args{"--via", via, "--output", output().string()};
      args.insert(args.end(), extra.begin(), extra.end());
      const ProgramResult scanned = run_program("mk900-scan", args);
      EXPECT_EQ(scanned.exit_code, 1);
      EXPECT_TRUE(says(scanned.errors, "serve only the MK900")) << scanned.errors;
      EXPECT_TRUE(says(scanned.errors, "--via driver")) << scanned.errors;
      EXPECT_FALSE(says(scanned.errors, "mk900-devsim --daemon")) << scanned.errors;
    }
  }
  for (const char* step : {"--service", "--launcher", "--remove"}) {
    const ProgramResult refused = run_program("mk900-install", {"--serial", "U1", step});
    EXPECT_EQ(refused.exit_code, 1) << step;
    EXPECT_TRUE(says(refused.errors, "Corvane R20")) << refused.errors;
    EXPECT_TRUE(says(refused.errors, "mk900-scan --via driver")) << refused.errors;
  }
  EXPECT_FALSE(any_instance());
}

}  // namespace
}  // namespace toolstest
