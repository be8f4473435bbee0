// Scan-job behaviour at its edges: the feeder's overscan tuning, the READ
// block size at its limits, a data-in thread refused the device by another
// process, and a ring allocation that fails and sends the job to disk.
#include <algorithm>
#include <string>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"
#include "platform/mutex.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::Child;
using cmddriver::testing::is_command;
using cmddriver::testing::PageRead;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;
using cmddriver::testing::Signal;

ScanParam grey_window(WORD pixels, WORD lines, BYTE method) {
  return ScanParamBuilder().mode(kScanModeGray).area(pixels, lines, 300).highlight(255).method(method).build();
}

// The page the bounded read below collects.
PageRead g_page;

// Reads the current page in 64 KiB requests until it ends or a read fails.
BOOL read_page() {
  g_page = cmddriver::testing::read_page(65536);
  return g_page.last_result;
}

// The window length the device got with the job's SET WINDOW, in 1/300 inch.
DWORD window_length(const std::vector<devsim::Mk900CommandRecord>& log) {
  for (const auto& r : log) {
    if (r.opcode() == SCSI_SET_WINDOW && r.data_out.size() >= 8 + 22) {
      return cmddriver::load_be(r.data_out.data() + 8 + 18, 4) / 4;
    }
  }
  ADD_FAILURE() << "no SET WINDOW";
  return 0;
}

// The tuning's line count is stored big-endian: a 100-line tuning shortens
// the device window by half of it, 50 (read in host order it would be 25600
// and leave no window at all).
TEST_F(ScannerTest, FeederOverscanTuningShortensTheWindowByItsBigEndianValue) {
  start(devsim::Mk900Profile::mk900_feeder());
  model().set_paper_loaded(true);
  ScanParam p = grey_window(16, 400, kScanMethodFeederFront);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  auto& tuning = ScannerPeer::tuning(1);
  tuning.Dtq = 0;
  cmddriver::store_be(tuning.Value, 100, 2);
  model().clear_log();

  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_EQ(ScannerPeer::fw().Length, 350);
  EXPECT_EQ(ScannerPeer::fw().LineNum, 350);
  EXPECT_TRUE(bounded(read_page)) << g_page.error;
  EXPECT_EQ(window_length(commands()), 350u);
  EXPECT_TRUE(bounded(EndScanJob));
}

// Bytes per READ: whole lines (an even number where they fit) within the
// limit, never less than one line, and never 16 MiB, which the 24-bit length
// of the READ command block would send as 0.
TEST(ReadBlockSize, StaysWithinTheLimitButNeverBelowOneLine) {
  const struct {
    DWORD bpl;
    bool small_limit;
    bool large_quirk;
    DWORD expected;
  } cases[] = {
      {960, false, false, 272 * 960},    // 0x40000 limit
      {100, true, false, 654 * 100},     // 0xFFFF limit (modes 0/1, SCSI links)
      {40000, true, false, 40000},       // two lines exceed 0xFFFF: one line
      {70000, true, false, 70000},       // one line alone exceeds the limit
      {300000, false, false, 300000},    // a line wider than 0x40000
      {4096, false, true, 4094 * 4096},  // 2 x bpl divides 2^24: stops short of it
      {3000, false, true, 5592 * 3000},  // the same limit, other lines
      {0, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpl << " small " << c.small_limit << " quirk " << c.large_quirk);
    const DWORD size = cmddriver::ReadBlockSize(c.bpl, c.small_limit, c.large_quirk);
    EXPECT_EQ(size, c.expected);
    if (c.large_quirk) {
      EXPECT_LE(size, 0xFFFFFFu);
    }
  }
}

// Another process holds the device's access mutex for the whole test, so
// the data-in thread's job lock is refused.
class RefusedJobLockTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // The access bracket's entries and leaves are logged at level 14.
    set_debug_level(14);
  }

  void TearDown() override {
    if (holder_ != nullptr) {
      release_.raise();
      EXPECT_EQ(holder_->wait(), 0);
      holder_.reset();
    }
    ScannerTest::TearDown();
  }

  void hold_device() {
    const std::string name = std::string("Global\\") + (model().interface_path().c_str() + 4) + "_CtrlMutex";
    holder_ = std::make_unique<Child>([&] {
      platform::Mutex mutex = platform::Mutex::create(name, false);
      if (!mutex.valid() || mutex.wait(0) != WAIT_OBJECT_0) return 1;
      held_.raise();
      release_.wait();
      mutex.release();
      return 0;
    });
    ASSERT_TRUE(holder_->started());
    ASSERT_TRUE(held_.wait());
    model().clear_log();
  }

  // No window, reservation, scan or release reached the device.
  void expect_no_job_commands() {
    for (const auto& r : commands()) {
      EXPECT_NE(r.opcode(), SCSI_SET_WINDOW);
      EXPECT_NE(r.opcode(), SCSI_RESERVE_UNIT);
      EXPECT_NE(r.opcode(), SCSI_SCAN);
      EXPECT_NE(r.opcode(), SCSI_RELEASE_UNIT);
      EXPECT_FALSE(is_command(r, SCSI_READ10, kDataTypeImage)) << "image READ";
    }
    EXPECT_EQ(log_text().find("OUT  AccessCtrl (MultiThreadProc)"), std::string::npos)
        << "left a bracket it never entered";
  }

  Signal held_;
  Signal release_;
  std::unique_ptr<Child> holder_;
};

TEST_F(RefusedJobLockTest, ReadReportsBusyWithoutAnyJobCommand) {
  start();
  ScanParam p = grey_window(16, 16, kScanMethodFlatbed);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  hold_device();

  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_FALSE(bounded(read_page));
  EXPECT_EQ(g_page.error, kErrBusy);
  EXPECT_TRUE(g_page.image.empty());
  EXPECT_EQ(ScannerPeer::headers()[0].dwError, kErrBusy);
  EXPECT_EQ(ScannerPeer::inDriverJob(), 0u);
  expect_no_job_commands();
  EXPECT_TRUE(bounded(EndScanJob));
}

// The background waits for the job's pre-scan sequence; a data-in thread
// that ends before it must still release the wait.
TEST_F(RefusedJobLockTest, BackgroundRasterReturnsWhenTheDataInThreadIsRefused) {
  devsim::Mk900Profile profile = devsim::Mk900Profile::mk900_feeder();
  profile.inquiry[62] |= 0x02;  // ScannerType bit 1: the device reads its background
  start(profile);
  model().set_paper_loaded(true);
  ScanParam p = grey_window(16, 8, kScanMethodFeederFront);
  p.BGline = 4;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  hold_device();

  static std::vector<BYTE> raster;
  raster.assign(4 * 16, 0x5A);
  EXPECT_TRUE(bounded([]() -> BOOL { return GetBackgroundRaster(raster.data(), static_cast<DWORD>(raster.size())); }));
  // Nothing was read: the synthetic white background.
  EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](BYTE b) { return b == 0xFF; }));
  for (const auto& r : commands()) EXPECT_FALSE(is_command(r, SCSI_READ10, kDataTypeBackground)) << "background READ";
  expect_no_job_commands();
  EXPECT_TRUE(bounded(EndScanJob));
}

// A failed ring allocation spools the page to disk; the application reads
// it from the data-in thread's spool file rather than waiting for the pack
// stage the memory mode would have run.
TEST_F(ScannerTest, FailedRingAllocationReadsThePageFromDisk) {
  start(devsim::Mk900Profile::mk900_line_planes());
  model().set_page(devsim::PageKind::pattern);
  constexpr WORD kSide = 320;
  ScanParam p = grey_window(kSide, kSide, kScanMethodFlatbed);
  p.ScanMode = kScanModeColor;
  p.BitsPerPixel = 24;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  cmddriver::SetRingAllocationLimit(1024 * 1024);  // below the data-in ring of the page

  ASSERT_TRUE(StartScan()) << gErrorCode;
  cmddriver::SetRingAllocationLimit(0);
  EXPECT_TRUE(bounded(read_page)) << g_page.error;
  EXPECT_NE(log_text().find("InitThread. allocation failed, switch to disk"), std::string::npos);
  EXPECT_EQ(ScannerPeer::thread(THREADID_APREAD).wSrcID, THREADID_DATAIN);
  ASSERT_EQ(g_page.image.size(), size_t{kSide} * kSide * 3);
  for (const DWORD y : {0u, 100u, 319u}) {
    for (const DWORD x : {0u, 50u, 319u}) {
      const BYTE* px = &g_page.image[(size_t{y} * kSide + x) * 3];
      EXPECT_EQ(px[0], 2 * x % 256) << x << "," << y;
      EXPECT_EQ(px[1], 2 * y % 256) << x << "," << y;
      EXPECT_EQ(px[2], 2 * (x + y) % 256) << x << "," << y;
    }
  }
  EXPECT_TRUE(bounded(EndScanJob));
}

// A scaled page whose rings cannot be allocated goes to disk as well: the
// spool read scales it, to the same image as in memory mode.
TEST_F(ScannerTest, FailedRingAllocationScalesAPageFromDisk) {
  start();
  model().set_page(devsim::PageKind::pattern);
  ScanParam p = grey_window(100, 100, kScanMethodFlatbed);
  p.Width = p.Length = 600;
  p.Xres = p.YRes = 50;  // below the device minimum: scaled on the host
  std::vector<BYTE> images[2];
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    if (disk) cmddriver::SetRingAllocationLimit(1024);
    ASSERT_TRUE(StartScan()) << gErrorCode;
    cmddriver::SetRingAllocationLimit(0);
    EXPECT_TRUE(bounded(read_page)) << g_page.error;
    images[disk] = g_page.image;
    EXPECT_TRUE(StopScan());
    EXPECT_TRUE(bounded(EndScanJob));
  }
  EXPECT_NE(log_text().find("InitThread. allocation failed, switch to disk"), std::string::npos);
  ASSERT_EQ(images[0].size(), size_t{100} * 100);
  EXPECT_EQ(images[0], images[1]);
}

}  // namespace
