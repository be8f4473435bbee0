// Duplex on the units that report three-pass duplex, as a user scans them
// with mk900-scan --via driver: the family-1 feeder that scans each rear side
// in a pass of its own gives the sheet's front and rear sides (at 150 dpi
// exactly, at 50 dpi, which the host resamples, within a few levels); the
// family-3 unit without its duplex transfer mode is refused (exit 1, no page
// written), never a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "platform/testing/program_run.h"
#include "platform/testing/temp_root.h"
#include "png_decode.h"

namespace toolstest {
namespace {

namespace fs = std::filesystem;
using platform::testing::ProgramResult;
using platform::testing::run_program;

// Samples of `image` that differ from the emulator's first sheet at `dpi`
// from the window's corner (600-dpi units): red grows with the pixel, green
// with the line, blue with both; the rear side has the colours inverted.
int sheet_mismatches(const Image& image, uint32_t dpi, bool rear) {
  int mismatches = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t across = x * 600 / dpi, down = y * 600 / dpi;
      const uint32_t pattern[3] = {across % 256, down % 256, (across + down) % 256};
      for (int c = 0; c < 3; ++c) {
        mismatches += image.sample(x, y, c) != static_cast<int>(rear ? 255 - pattern[c] : pattern[c]);
      }
    }
  }
  return mismatches;
}

// Samples of `rear` more than `tolerance` off the inverted `front`, away
// from the pattern's wraps (where a line's neighbours in `front` jump);
// `checked` receives how many were compared.
int inverted_mismatches(const Image& front, const Image& rear, int tolerance, int& checked) {
  int mismatches = 0;
  checked = 0;
  for (uint32_t y = 1; y + 1 < front.height; ++y) {
    for (uint32_t x = 0; x < front.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int value = front.sample(x, y, c);
        if (std::abs(front.sample(x, y - 1, c) - value) > 32 || std::abs(front.sample(x, y + 1, c) - value) > 32) {
          continue;
        }
        mismatches += std::abs(rear.sample(x, y, c) - (255 - value)) > tolerance;
        ++checked;
      }
    }
  }
  return mismatches;
}

class ThreePassRoad : public platform::testing::RootTest {
 protected:
  fs::path output() const { return root_.path() / "page.png"; }
  fs::path rear_output() const { return root_.path() / "page-rear.png"; }

  // Installs the command driver for the running unit and returns the name
  // the driver lists it by.
  static std::string install_and_name() {
    const ProgramResult installed = run_program("mk900-install", {"--serial", "U1"});
    EXPECT_EQ(installed.exit_code, 0) << installed.errors;
    const ProgramResult listed = run_program("mk900-scan", {"--via", "driver", "--list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.errors;
    std::string name;
    std::istringstream(listed.output) >> name;
    return name;
  }

  // Scans the first sheet of a tray loaded anew from `source` at `dpi`.
  ProgramResult scan(const devsim::testing::RunningEmulator& emulator, const std::string& name, const char* source,
                     const char* dpi, const fs::path& output) const {
    EXPECT_EQ(emulator.ctl("paper loaded").exit_code, 0);
    return run_program("mk900-scan", {"--via", "driver", "--device", name, "--source", source, "--mode", "colour",
                                      "--area", "0,0,40,40", "--resolution", dpi, "--output", output.string()});
  }
  static bool decode(const fs::path& file, Image& image, uint32_t side) {
    return decode_png(file, image) && image.width == side && image.height == side;
  }
};

TEST_F(ThreePassRoad, TheFeederThatScansTheRearInAPassOfItsOwnGivesBothSides) {
  const devsim::testing::RunningEmulator emulator("U1", {"--profile", "three-pass", "--page", "pattern"});
  ASSERT_TRUE(emulator.started());
  const std::string name = install_and_name();
  ASSERT_TRUE(name.starts_with("usb:0x1e5a:0x2a03:U1")) << name;
  Image front, rear;

  // 150 dpi, an unaligned width: both sides exactly (40 mm is 236 pixels).
  ProgramResult scanned = scan(emulator, name, "Duplex", "150", output());
  ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
  EXPECT_EQ(scanned.errors.find("the page ended"), std::string::npos) << scanned.errors;
  ASSERT_TRUE(decode(output(), front, 236));
  ASSERT_TRUE(decode(rear_output(), rear, 236));
  EXPECT_EQ(sheet_mismatches(front, 150, false), 0);
  EXPECT_EQ(sheet_mismatches(rear, 150, true), 0);

  // 50 dpi, which the host resamples from the unit's 75 dpi: the front
  // equals the front-side scan of the same job, and the rear its inversion
  // within one unit line of the pattern's gradient (8 levels, and 1 for
  // rounding): the rings hand out the rear's lines as the host resampled
  // them, last first, so their sampling phase differs by less than a line.
  // An upside-down rear misses by far.
  const fs::path simplex = root_.path() / "front.png";
  scanned = scan(emulator, name, "ADF", "50", simplex);
  ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
  Image reference;
  ASSERT_TRUE(decode(simplex, reference, 79));
  scanned = scan(emulator, name, "Duplex", "50", output());
  ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
  ASSERT_TRUE(decode(output(), front, 79));
  ASSERT_TRUE(decode(rear_output(), rear, 79));
  EXPECT_TRUE(front.data == reference.data);
  int checked = 0;
  EXPECT_EQ(inverted_mismatches(reference, rear, 9, checked), 0);
  EXPECT_GT(checked, 79 * 79 * 2);
}

TEST_F(ThreePassRoad, ARearPassTheUnitEndsEarlyShowsItsLinesAtTheSheetsBottom) {
  // The rear pass starts at the sheet's bottom edge; the unit ends it after
  // 100 of the 236 lines: those are the rear side's last 100 rows, white
  // above them, with the tool's warning.
  const devsim::testing::RunningEmulator emulator("U1", {"--profile", "three-pass", "--page", "pattern"});
  ASSERT_TRUE(emulator.started());
  const std::string name = install_and_name();
  ASSERT_EQ(emulator.ctl("paper loaded").exit_code, 0);
  ASSERT_EQ(emulator.ctl("fault short 100 nth 2").exit_code, 0);
  const ProgramResult scanned =
      run_program("mk900-scan", {"--via", "driver", "--device", name, "--source", "Duplex", "--mode", "colour",
                                 "--area", "0,0,40,40", "--resolution", "150", "--output", output().string()});
  ASSERT_EQ(scanned.exit_code, 0) << scanned.errors;
  EXPECT_NE(scanned.errors.find("the rear side: the page ended after 100 of 236 lines"), std::string::npos)
      << scanned.errors;
  Image front, rear;
  ASSERT_TRUE(decode(output(), front, 236));
  ASSERT_TRUE(decode(rear_output(), rear, 236));
  EXPECT_EQ(sheet_mismatches(front, 150, false), 0);
  int white = 0, inverted = 0;
  for (uint32_t y = 0; y < 236; ++y) {
    for (uint32_t x = 0; x < 236; ++x) {
      for (int c = 0; c < 3; ++c) {
        if (y < 136) {
          white += rear.sample(x, y, c) == 255;
        } else {
          inverted += rear.sample(x, y, c) == 255 - front.sample(x, y, c);
        }
      }
    }
  }
  EXPECT_EQ(white, 136 * 236 * 3);
  EXPECT_EQ(inverted, 100 * 236 * 3);
}

TEST_F(ThreePassRoad, TheFamily3UnitWithoutItsDuplexTransferModeIsRefused) {
  const devsim::testing::RunningEmulator emulator("U1", {"--profile", "v30", "--page", "pattern"});
  ASSERT_TRUE(emulator.started());
  ASSERT_EQ(emulator.ctl("devinfo remove 34").exit_code, 0);
  const std::string name = install_and_name();
  ASSERT_TRUE(name.starts_with("usb:0x1e5a:0x2300:U1")) << name;
  for (const char* dpi : {"150", "100"}) {
    SCOPED_TRACE(dpi);
    const ProgramResult scanned = scan(emulator, name, "Duplex", dpi, output());
    EXPECT_EQ(scanned.exit_code, 1) << scanned.errors;
    EXPECT_NE(scanned.errors.find("--source ADF"), std::string::npos) << scanned.errors;
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_FALSE(fs::exists(rear_output()));
  }
}

}  // namespace
}  // namespace toolstest
