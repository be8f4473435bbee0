// A flatbed page read through the C API from the MK900 model: image checked
// against the platen pattern, disk mode, early stop, cancel, a device error in
// the middle of the page, the status the driver reports meanwhile, sense
// conditions that do not end the page, and a driver started again.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "platform/file_mapping.h"
#include "platform/testing/mapping_file.h"

namespace {

using cmddriver::testing::PageRead;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

constexpr WORD kSide = 320;  // pixels and lines of the window at 300 dpi

ScanParam flatbed_param(BYTE mode, BYTE bits) {
  return ScanParamBuilder().mode(mode).bits(bits).area(kSide, kSide, 300).build();
}

DWORD status_ex() {
  DWORD value = 0;
  EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, &value));
  return value;
}

BYTE status_byte() {
  BYTE value = 0xEE;
  EXPECT_TRUE(GetScannerStatus(nullptr, nullptr, nullptr, &value));
  return value;
}

// Pixel (x, y) of the platen pattern at 300 dpi, as a colour page shows it.
void expect_pattern(const std::vector<BYTE>& image) {
  for (DWORD y = 0; y < kSide; y += 37) {
    for (DWORD x = 0; x < kSide; x += 13) {
      const BYTE* px = &image[(size_t{y} * kSide + x) * 3];
      const DWORD X = 2 * x;
      const DWORD Y = 2 * y;
      ASSERT_EQ(px[0], X % 256) << x << "," << y;
      ASSERT_EQ(px[1], Y % 256) << x << "," << y;
      ASSERT_EQ(px[2], (X + Y) % 256) << x << "," << y;
    }
  }
}

// A fault at the page's second image READ.
devsim::Fault second_image_read(devsim::FaultAction action) {
  devsim::Fault fault;
  fault.action = action;
  fault.opcode = SCSI_READ10;
  fault.data_type = kDataTypeImage;
  fault.nth = 2;
  return fault;
}

class ScanReadTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    start();
    model().set_page(devsim::PageKind::pattern);
  }

  // Sets the parameters of a flatbed page and starts it.
  static void start_page(BYTE mode, BYTE bits) {
    ScanParam p = flatbed_param(mode, bits);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
  }

  // One read of the first 4096 bytes of the page.
  static BOOL read_start() {
    std::vector<BYTE> buffer(4096);
    ReadScanEx2Param r{};
    r.pBuffer = buffer.data();
    r.dwRequest = 4096;
    return ReadScanEx2(&r);
  }

  // Reads the page whole; every read hands back as many bytes as asked for.
  static PageRead read_page(DWORD chunk) {
    return cmddriver::testing::read_page(chunk, [&](const ReadScanEx2Param& r) { EXPECT_EQ(r.dwReturned, chunk); });
  }

  // Whether the job holds a spool file; it never has a name in the root.
  void expect_spool_file(bool open) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("KernDrv")) << entry.path();
    }
    EXPECT_EQ(platform::testing::unnamed_temp_files(), open ? 1 : 0);
  }
};

TEST_F(ScanReadTest, ColourPageMatchesThePlatenPattern) {
  ScanParam p = flatbed_param(kScanModeColor, 24);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead page = read_page(100000);
  ASSERT_TRUE(page.last_result) << gErrorCode;
  EXPECT_TRUE(page.last_status & 0x02);
  ASSERT_EQ(page.image.size(), size_t{kSide} * kSide * 3);
  expect_pattern(page.image);
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(EndScanJob());
}

TEST_F(ScanReadTest, GreyAndLineartPagesHaveTheirGeometry) {
  struct Case {
    BYTE mode;
    BYTE bits;
  };
  for (const Case c : {Case{kScanModeGray, 8}, Case{kScanModeLineArt, 1}}) {
    SCOPED_TRACE(int(c.mode));
    ScanParam p = flatbed_param(c.mode, c.bits);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    const PageRead page = read_page(7777);
    ASSERT_TRUE(page.last_result) << gErrorCode;
    EXPECT_EQ(page.image.size(), size_t{kSide} * kSide * c.bits / 8);
    // After the page, a read gives pad only.
    std::vector<BYTE> buffer(64, 0x5A);
    ReadScanEx2Param r{};
    r.pBuffer = buffer.data();
    r.dwRequest = 64;
    EXPECT_TRUE(ReadScanEx2(&r));
    EXPECT_EQ(r.dwEffective, 0u);
    EXPECT_EQ(r.dwReturned, 64u);
    EXPECT_TRUE(StopScan());
    EXPECT_TRUE(EndScanJob());
  }
}

TEST_F(ScanReadTest, SmallMemoryBudgetSpoolsToAnAnonymousFileClosedAtJobEnd) {
  cmddriver::SetTotalMemoryOverride(1024 * 1024);
  ScanParam p = flatbed_param(kScanModeColor, 24);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead page = read_page(65536);
  ASSERT_TRUE(page.last_result) << gErrorCode;
  ASSERT_EQ(page.image.size(), size_t{kSide} * kSide * 3);
  const BYTE* px = &page.image[(size_t{100} * kSide + 50) * 3];
  EXPECT_EQ(px[0], 100);
  EXPECT_EQ(px[1], 200);
  EXPECT_EQ(px[2], 300 % 256);
  EXPECT_NE(log_text().find("******* USE DISK ***********"), std::string::npos);
  expect_spool_file(true);
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(EndScanJob());
  expect_spool_file(false);
  cmddriver::SetTotalMemoryOverride(0);
}

// The read that the spool file's bytes cannot be copied into: a caller's
// buffer mapped from a file that was shrunk under it.
ReadScanEx2Param g_lost_read{};

// A disk-mode read into memory that cannot take the bytes (the guarded view
// of a client's buffer whose file the client shrank, as the scanner service
// reads for it) fails at once with 250 and ends the page instead of trying
// again for ever; the device then scans the next page whole.
TEST_F(ScanReadTest, SpoolReadIntoABufferThatLostItsFileFailsTheRead) {
  cmddriver::SetTotalMemoryOverride(1024 * 1024);
  constexpr DWORD kBufferBytes = 65536;
  const platform::FileMapping buffer = platform::FileMapping::create("shrunk-buffer", kBufferBytes);
  ASSERT_TRUE(buffer);
  const platform::MappedView view = buffer.map_guarded_view();
  ASSERT_TRUE(view);
  ASSERT_TRUE(platform::testing::shrink_mapping_file("shrunk-buffer", 0));

  ASSERT_NO_FATAL_FAILURE(start_page(kScanModeGray, 8));
  ASSERT_TRUE(read_start()) << gErrorCode;
  g_lost_read = {};
  g_lost_read.pBuffer = reinterpret_cast<BYTE*>(view.data());
  g_lost_read.dwRequest = kBufferBytes;
  EXPECT_FALSE(cmddriver::testing::bounded(+[] { return ReadScanEx2(&g_lost_read); }));
  EXPECT_EQ(gErrorCode, kErrResource);
  EXPECT_FALSE(g_lost_read.byStatus & 0x01) << "no more data follows the failed read";
  cmddriver::testing::bounded(StopScan);
  EXPECT_TRUE(cmddriver::testing::bounded(EndScanJob));

  cmddriver::SetTotalMemoryOverride(0);
  const PageRead page = cmddriver::testing::scan_page(flatbed_param(kScanModeGray, 8), 50000);
  EXPECT_EQ(page.image.size(), size_t{kSide} * kSide);
}

TEST_F(ScanReadTest, EarlyStopAndCancelEndTheJobWithoutHanging) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    ASSERT_NO_FATAL_FAILURE(start_page(kScanModeColor, 24));
    ASSERT_TRUE(read_start()) << gErrorCode;
    if (cancel) {
      EXPECT_TRUE(DoCancel());
    }
    StopScan();
    EXPECT_TRUE(EndScanJob());
  }
  // The device is free again for a full page.
  ScanParam p = flatbed_param(kScanModeGray, 8);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead page = read_page(50000);
  EXPECT_TRUE(page.last_result) << gErrorCode;
  EXPECT_EQ(page.image.size(), size_t{kSide} * kSide) << int(page.last_status) << " " << page.reads;
  EXPECT_TRUE(EndScanJob());
}

// A device that stops answering a READ mid-page: a cancel from another thread
// (or the job's end) ends the transfer, the job ends as a cancelled one, and
// the device scans the next page whole.
TEST_F(ScanReadTest, CancelEndsAJobWhoseDeviceStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  struct Case {
    const char* name;
    bool read_while_cancelled;  // the application waits in a read when the cancel comes
  };
  for (const Case c : {Case{"DoCancel during a read", true}, Case{"EndScanJob", false}}) {
    SCOPED_TRACE(c.name);
    model().add_fault(second_image_read(devsim::FaultAction::stall));
    ScanParam p = flatbed_param(kScanModeColor, 24);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::future<PageRead> reader;
    if (c.read_while_cancelled) {
      // Reads until a read gives nothing: after a cancel every read does.
      reader = std::async(std::launch::async, [] { return cmddriver::testing::read_until_empty(8192); });
    }
    auto stalled = [&] {
      const auto log = commands();
      return std::any_of(log.begin(), log.end(), [](const auto& r) { return !r.fault.empty(); });
    };
    for (int i = 0; i < 3000 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stalled());
    if (c.read_while_cancelled) {
      EXPECT_TRUE(cmddriver::testing::bounded(DoCancel));
      ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_LT(reader.get().image.size(), size_t{kSide} * kSide * 3);
      EXPECT_TRUE(cmddriver::testing::bounded(StopScan)) << gErrorCode;
    }
    EXPECT_TRUE(cmddriver::testing::bounded(EndScanJob));

    p = flatbed_param(kScanModeColor, 24);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    const PageRead page = read_page(100000);
    EXPECT_TRUE(page.last_result) << gErrorCode;
    EXPECT_EQ(page.image.size(), size_t{kSide} * kSide * 3);
    EXPECT_TRUE(EndScanJob());
    model().clear_log();
  }
}

TEST_F(ScanReadTest, DeviceErrorMidPageFailsTheReadWithItsCode) {
  devsim::Fault fault = second_image_read(devsim::FaultAction::sense);
  fault.key = 0x04;
  fault.asc = 0x60;
  model().add_fault(fault);
  ScanParam p = flatbed_param(kScanModeColor, 24);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead page = read_page(100000);
  EXPECT_FALSE(page.last_result);
  EXPECT_FALSE(page.last_status & 0x01);
  EXPECT_NE(gErrorCode, 0u);
  EXPECT_NE(gErrorCode, kErrEndOfPage);
  EXPECT_LT(page.image.size(), size_t{kSide} * kSide * 3);
  EndScanJob();
}

// While a page is read the status is that page's: an earlier call's failure
// does not show through it, and the job's end hands the status back to the
// driver's last error.
TEST_F(ScanReadTest, StatusDuringAJobIsThePagesNotAnEarlierFailure) {
  EXPECT_FALSE(SelectDevice("usb:0x1e5a:0x2300"));  // refused: the MK900 stays selected
  gErrorCode = kErrNoDevice;                        // what a refused call leaves behind
  ASSERT_EQ(status_ex(), kErrNoDevice);
  ASSERT_NO_FATAL_FAILURE(start_page(kScanModeColor, 24));
  bool checked = false;
  const PageRead page = cmddriver::testing::read_page(50000, [&](const ReadScanEx2Param&) {
    if (checked) return;
    checked = true;
    EXPECT_EQ(status_ex(), 0u);
    EXPECT_EQ(status_byte(), 0);
  });
  ASSERT_TRUE(page.last_result) << gErrorCode;
  expect_pattern(page.image);
  EXPECT_EQ(status_ex(), 0u);
  EXPECT_TRUE(EndScanJob());
  EXPECT_EQ(status_ex(), gErrorCode);
}

// A device error on the data-in thread's read shows in the status before the
// application's next read fails with it.
TEST_F(ScanReadTest, DeviceErrorMidPageShowsInTheStatusBeforeTheNextRead) {
  devsim::Fault fault;
  fault.opcode = SCSI_READ10;
  fault.data_type = kDataTypeImage;
  fault.nth = 2;
  fault.key = 0x04;
  fault.asc = 0x60;  // lamp failure
  model().add_fault(fault);
  gErrorCode = kErrNoDevice;  // left over from some earlier call
  ASSERT_NO_FATAL_FAILURE(start_page(kScanModeColor, 24));
  ASSERT_TRUE(read_start()) << gErrorCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  DWORD status = 0;
  while ((status = status_ex()) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, kErrLampFailure);
  EXPECT_EQ(status_byte(), kErrLampFailure);
  const PageRead rest = cmddriver::testing::read_page(100000);
  EXPECT_FALSE(rest.last_result);
  EXPECT_EQ(rest.error, kErrLampFailure);
  EndScanJob();
}

// A recovered error ends a command that completed: the page goes on whole. A
// deferred error reports an earlier command's failure by its own meaning.
TEST_F(ScanReadTest, RecoveredErrorKeepsThePageAndDeferredErrorSaysWhatFailed) {
  struct Case {
    const char* name;
    BYTE key, asc, response;
    bool every;
    bool page_whole;
    DWORD error;
  } cases[] = {
      {"recovered", 0x01, 0x00, 0x70, true, true, 0},
      {"deferred", 0x04, 0x44, 0x71, false, false, kErrScsiRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Fault fault;
    fault.opcode = SCSI_READ10;
    fault.data_type = kDataTypeImage;
    fault.nth = 1;
    fault.every = c.every;
    fault.key = c.key;
    fault.asc = c.asc;
    fault.response_code = c.response;
    model().clear_faults();
    model().add_fault(fault);
    gErrorCode = 0;
    ASSERT_NO_FATAL_FAILURE(start_page(kScanModeColor, 24));
    const PageRead page = cmddriver::testing::read_page(65536);
    EXPECT_EQ(page.last_result, c.page_whole ? TRUE : FALSE);
    EXPECT_EQ(page.error, c.error);
    if (c.page_whole) {
      ASSERT_EQ(page.image.size(), size_t{kSide} * kSide * 3);
      expect_pattern(page.image);
    }
    EndScanJob();
  }
  model().clear_faults();
}

// TerminateDriver lets go of the scanner, the selection and the platform
// object; the driver started again in the same process scans as before.
TEST_F(ScanReadTest, DriverStartedAgainAfterTerminateScansAPage) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(start_page(kScanModeColor, 24));
    const PageRead page = cmddriver::testing::read_page(100000);
    ASSERT_TRUE(page.last_result) << gErrorCode;
    expect_pattern(page.image);
    EXPECT_TRUE(EndScanJob());
    EXPECT_TRUE(TerminateDriver());
    ASSERT_TRUE(InitializeDriver()) << gErrorCode;
    ASSERT_TRUE(InitializeScanner());
  }
}

}  // namespace
