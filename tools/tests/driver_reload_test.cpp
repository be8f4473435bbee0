// The command driver loaded from an installed root's system folder, used
// for a page and unloaded, again and again in one process: every load
// starts afresh, and no unload leaves anything behind (the sanitizer build's
// leak check runs at the end of the process).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "devsim/testing/device_test_support.h"
#include "driver_library.h"
#include "install.h"
#include "page_scan.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

// Whether a file of `folder` is mapped into this process.
bool mapped_from(const fs::path& folder) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(folder.string() + "/") != std::string::npos) return true;
  }
  return false;
}

class DriverReload : public platform::testing::RootTest {};

TEST_F(DriverReload, ScansAfterEachLoadAndLeavesNothingMappedAfterEachUnload) {
  ASSERT_TRUE(mk900install::install({}).ok);
  const devsim::testing::RunningEmulator emulator(std::string(mk900::kSerialUnit1), {"--page", "pattern"});
  ASSERT_TRUE(emulator.started());
  const fs::path system_dir = platform::SystemRoot::system_dir();

  scantool::ScanOptions options;
  options.mode = scantool::ScanMode::grey;
  options.resolution = 150;
  options.area = {0, 0, 600, 300};
  options.progress = false;
  const std::atomic<bool> cancel{false};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("load " + std::to_string(round + 1));
    options.output = (root_.path() / ("page" + std::to_string(round) + ".png")).string();
    {
      std::string error;
      const std::optional<scantool::DriverLibrary> driver = scantool::DriverLibrary::load({system_dir}, error);
      ASSERT_TRUE(driver) << error;
      EXPECT_EQ(driver->path(), system_dir / "libMK900.so");
      std::optional<scantool::ScanOutputs> outputs = scantool::open_scan_outputs(options, cancel, error);
      ASSERT_TRUE(outputs) << error;
      const scantool::ScanResult result = scantool::scan_page(*driver, options, std::move(*outputs), cancel, stderr);
      ASSERT_EQ(result.exit_code, scantool::kExitScanned) << result.error;
      EXPECT_EQ(result.width, 300u);
      EXPECT_EQ(result.height, 150u);
    }
    EXPECT_FALSE(mapped_from(system_dir)) << "the driver stays loaded after its unload";
  }
}

}  // namespace
