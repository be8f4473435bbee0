// A page of which the scanner gives no line is no scanned page: the tool
// fails the scan, whichever side of a duplex sheet came empty, and writes no
// file. The command driver is loaded as the tool loads it and scans the
// emulator's pages, but for the page that comes empty: each of its reads
// ends it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/testing/device_test_support.h"
#include "driver_library.h"
#include "page_scan.h"
#include "platform/testing/temp_root.h"
#include "scan_options.h"

namespace empty_side {
namespace {

namespace fs = std::filesystem;

// The driver's own exports, and the page of the job (counted by StartScan
// from 1) whose reads give nothing.
decltype(&::StartScan) g_driver_start_scan = nullptr;
decltype(&::ReadScanEx2) g_driver_read = nullptr;
int g_page = 0;
int g_empty_page = 0;

BOOL CountingStartScan() {
  ++g_page;
  return g_driver_start_scan();
}

BOOL ReadUnlessEmpty(ReadScanEx2Param* read) {
  if (g_page != g_empty_page) return g_driver_read(read);
  read->dwEffective = 0;
  read->byStatus = 0x02;  // the page's end
  return TRUE;
}

class EmptySide : public platform::testing::RootTest {};

TEST_F(EmptySide, APageWithoutALineFailsTheScanAndWritesNoFile) {
  struct Case {
    const char* profile;
    const char* source;
    int empty_page;
    const char* error;
  } cases[] = {
      {"mk900", "Flatbed", 1, "the scanner ended the page before its first line"},
      {"d2", "Duplex", 1, "the scanner ended the page before its first line"},
      {"d2", "Duplex", 2, "the rear side: the scanner ended the page before its first line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.source + " page " + std::to_string(c.empty_page));
    const devsim::testing::RunningEmulator emulator("U1", {"--profile", c.profile, "--page", "pattern"});
    ASSERT_TRUE(emulator.started());
    if (std::string(c.source) != "Flatbed") {
      ASSERT_EQ(emulator.ctl("paper loaded").exit_code, 0);
    }
    std::string error;
    const fs::path output = root_.path() / "page.png";
    const std::optional<scantool::ScanOptions> options =
        scantool::parse_arguments({"--via", "driver", "--source", c.source, "--area", "0,0,40,40", "--resolution",
                                   "150", "--output", output.string(), "--no-progress"},
                                  error);
    ASSERT_TRUE(options) << error;
    std::optional<scantool::DriverLibrary> driver =
        scantool::DriverLibrary::load(scantool::DriverLibrary::default_folders(), error);
    ASSERT_TRUE(driver) << error;
    g_driver_start_scan = driver->StartScan;
    g_driver_read = driver->ReadScanEx2;
    driver->StartScan = &CountingStartScan;
    driver->ReadScanEx2 = &ReadUnlessEmpty;
    g_page = 0;
    g_empty_page = c.empty_page;
    const std::atomic<bool> cancel{false};
    std::optional<scantool::ScanOutputs> outputs = scantool::open_scan_outputs(*options, cancel, error);
    ASSERT_TRUE(outputs) << error;
    const scantool::ScanResult result = scantool::scan_page(*driver, *options, std::move(*outputs), cancel, stderr);
    EXPECT_EQ(result.exit_code, scantool::kExitFailed);
    EXPECT_EQ(result.error, c.error);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(root_.path() / "page-rear.png"));
  }
}

}  // namespace
}  // namespace empty_side
