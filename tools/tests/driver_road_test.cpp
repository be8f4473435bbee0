// The units of the other device families and the SCSI unit as a user meets
// them: each emulator profile in a fresh root, set up with mk900-install
// (and, for the ASPI target, the ASPI layer stand-in copied into the root),
// then listed and scanned by name with mk900-scan --via driver run as a
// program; and what the tool and the installer say when the unit asked for
// is none that a road serves; and the process that scans the ASPI unit,
// page after page and stopped by Ctrl-C.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

// The emulator's platen pattern in colour at `dpi` from the window's top
// left corner: red grows with the pixel, green with the line, blue with both
// (600-dpi units).
bool is_pattern(const Image& image, uint32_t x, uint32_t y, uint32_t dpi) {
  const uint32_t across = x * 600 / dpi, down = y * 600 / dpi;
  return image.sample(x, y, 0) == static_cast<int>(across % 256) &&
         image.sample(x, y, 1) == static_cast<int>(down % 256) &&
         image.sample(x, y, 2) == static_cast<int>((across + down) % 256);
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

  static ProgramResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), {"--via", "driver"});
    return run_program("mk900-scan", args);
  }
};

// Every non-MK900 profile: the installer places the command driver without
// an MK900 instance, the driver's list names the unit, and the unit's page
// comes at the size asked. Flatbed pages are compared with the platen
// pattern; the sheets of the feeder units by their size (their pattern is
// the sheet's own).
TEST_F(DriverRoad, EveryUnitIsInstalledListedAndScannedByItsName) {
  struct Unit {
    const char* profile;
    std::vector<std::string> attach;   // the emulator's attachment
    std::vector<std::string> install;  // how mk900-install names the unit
    const char* name;                  // the beginning of the driver's name of it
    const char* source;                // --source; the flatbed when empty
  } units[] = {
      {"brantel", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2b20:U1", ""},
      {"kelsor", {}, {"--serial", "U1"}, "usb:0x3c41:0x0510:U1", ""},
      {"prnu", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2200:U1", ""},
      {"prnu-interleaved", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2200:U1", ""},
      {"v30", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2300:U1", ""},
      {"v33", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2303:U1", ""},
      {"x40-engine", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2400:U1", ""},
      {"x41", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2401:U1", ""},
      {"x42", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2402:U1", ""},
      {"scsi", {"--scsi", "scanner"}, {"--serial", "U1"}, "scsi:CORVANE:RS-270:U1", ""},
      {"scsi", {"--scsi", "aspi:0:3"}, {"--path", "aspi:0:3"}, "scsi:CORVANE:RS-270:U1", ""},
      {"cont", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2a05:U1", "ADF"},
      {"cont-duplex", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2a05:U1", "ADF"},
      {"prnu-feeder", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2200:U1", "ADF"},
      {"x40", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2400:U1", "ADF"},
      {"d2", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2d00:U1", "Duplex"},
      {"d2-sequential", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2d00:U1", "Duplex"},
      {"three-pass", {}, {"--serial", "U1"}, "usb:0x1e5a:0x2a03:U1", "Duplex"},
  };
  for (const Unit& u : units) {
    SCOPED_TRACE(std::string(u.profile) + (u.attach.empty() ? "" : " " + u.attach.back()));
    const platform::testing::TempRoot root;
    std::vector<std::string> start{"--profile", u.profile, "--page", "pattern"};
    start.insert(start.end(), u.attach.begin(), u.attach.end());
    const devsim::testing::RunningEmulator emulator("U1", start);
    ASSERT_TRUE(emulator.started());
    const bool aspi = u.attach.size() == 2 && u.attach[1].starts_with("aspi:");
    if (aspi) put_aspi_layer();
    const std::string source = u.source;
    if (!source.empty()) {
      ASSERT_EQ(emulator.ctl("paper loaded").exit_code, 0);
    }

    const ProgramResult installed = run_program("mk900-install", u.install);
    ASSERT_EQ(installed.exit_code, 0) << installed.errors;
    EXPECT_TRUE(says(installed.output, "installed the command driver for")) << installed.output;
    EXPECT_TRUE(fs::is_regular_file(platform::SystemRoot::system_dir() / "libMK900.so"));
    EXPECT_FALSE(any_instance());

    const ProgramResult listed = scan({"--list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.errors;
    std::string name;
    std::istringstream(listed.output) >> name;
    EXPECT_TRUE(name.starts_with(u.name)) << listed.output;

    std::vector<std::string> args{"--device",  name,           "--mode", "colour",   "--area",
                                  "0,0,40,40", "--resolution", "150",    "--output", output().string()};
    if (!source.empty()) args.insert(args.end(), {"--source", source});
    const ProgramResult scanned = scan(args);
    ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
    std::vector<fs::path> pages{output()};
    if (source == "Duplex") pages.push_back(root_.path() / "page-rear.png");
    for (const fs::path& page : pages) {
      Image image;
      ASSERT_TRUE(decode_png(page, image)) << page;
      EXPECT_EQ(image.width, 236u);  // 40 mm at 150 dpi
      EXPECT_EQ(image.height, 236u);
      if (!source.empty()) continue;
      int mismatches = 0;
      for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) mismatches += !is_pattern(image, x, y, 150);
      }
      EXPECT_EQ(mismatches, 0);
    }
    if (!source.empty()) {
      EXPECT_FALSE(says(scanned.errors, "the page ended")) << scanned.errors;
    }
    for (const fs::path& page : pages) fs::remove(page);
  }
}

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

// The feeder units whose two sides the driver cannot read (they come one
// after the other, not interleaved): a duplex scan is refused before any
// page, saying so and naming the source that scans them.
TEST_F(DriverRoad, DuplexTheDriverCannotReadSendsTheUserToTheFeeder) {
  for (const char* profile : {"x40", "cont-duplex", "prnu-feeder"}) {
    SCOPED_TRACE(profile);
    const platform::testing::TempRoot root;
    const devsim::testing::RunningEmulator emulator("U1", {"--profile", profile, "--page", "pattern"});
    ASSERT_TRUE(emulator.started());
    ASSERT_EQ(emulator.ctl("paper loaded").exit_code, 0);
    ASSERT_EQ(run_program("mk900-install", {"--serial", "U1"}).exit_code, 0);
    const ProgramResult scanned =
        scan({"--source", "Duplex", "--area", "0,0,40,40", "--resolution", "150", "--output", output().string()});
    EXPECT_EQ(scanned.exit_code, 1);
    EXPECT_TRUE(says(scanned.errors, "cannot read both sides of a sheet from this scanner (error 123)"))
        << scanned.errors;
    EXPECT_TRUE(says(scanned.errors, "--source ADF")) << scanned.errors;
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_FALSE(fs::exists(root_.path() / "page-rear.png"));
  }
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
