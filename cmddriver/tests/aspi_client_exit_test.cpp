// A process that scanned through the ASPI layer exits cleanly: a client
// that loads libMK900.so from the root's system folder (cmddriver_api_client)
// scans a page from an mk900-devsim unit at an ASPI address and exits with
// the library loaded, after TerminateDriver or leaving the driver to the
// library's detach. Run again and again, as an exit that touches what is
// already gone fails only some of the time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devsim/testing/device_test_support.h"
#include "mk900/device_ids.h"
#include "platform/device/aspi.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRunsEach = 5;

class AspiClientExit : public platform::testing::RootTest {
 protected:
  void SetUp() override {
    // The driver and the ASPI layer where an installation puts them.
    const fs::path system_dir = platform::SystemRoot::system_dir();
    fs::create_directories(system_dir);
    for (const char* library : {"libMK900.so", platform::kAspiLibraryFile}) {
      fs::copy_file(platform::testing::build_lib_dir() / library, system_dir / library,
                    fs::copy_options::overwrite_existing);
    }
  }
};

TEST_F(AspiClientExit, ProcessThatScannedThroughTheLayerExitsCleanly) {
  const std::string serial(mk900::kSerialUnit1);
  const devsim::testing::RunningEmulator unit(serial, {"--profile", "scsi", "--scsi", "aspi:0:1"});
  ASSERT_TRUE(unit.started());
  for (const char* end : {"terminate", "detach"}) {
    for (int run = 0; run < kRunsEach; ++run) {
      SCOPED_TRACE(std::string(end) + " run " + std::to_string(run + 1));
      const devsim::testing::ProgramResult result = devsim::testing::run_program("cmddriver_api_client", {serial, end});
      ASSERT_EQ(result.exit_code, 0) << result.errors;
    }
  }
}

}  // namespace
