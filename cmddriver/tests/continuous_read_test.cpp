// Continuous feeder jobs through the C API against feeder units with several
// sheets: one SCAN for the job and RELEASE UNIT at its end, every page equal
// to its sheet (the unit that starts the next page in the READ that ends a
// page, and one that does not), the read that ends a page starting the next
// on every unit that scans continuously (for a caller that only reads and
// for one that also stops and starts each page), a multifeed page with and
// without "continue reading after a multifeed", a device abort that ends the
// reading, a class without a continuous reader, and a cancel of a stream
// whose device stopped answering (the duplex sheets of the stream:
// duplex_sheets_test.cpp).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmddriver/io_object.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::PageRead;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

constexpr WORD kPixels = 256;  // colour: 768 bytes a line, 340 lines a READ
constexpr DWORD kBpl = kPixels * 3;
constexpr WORD kSheetLines = 400;  // 1/300 inch at 300 dpi
constexpr WORD kWindowLines = 450;

// Sheet k's front in the job's window.
std::vector<BYTE> sheet_page(DWORD k) { return cmddriver::testing::pattern_sheet(k, kPixels, kSheetLines); }

bool is_release(const devsim::Mk900CommandRecord& r) { return r.opcode() == SCSI_RELEASE_UNIT; }

class ContinuousReadTest : public ScannerTest {
 protected:
  void TearDown() override {
    cmddriver::SetTotalMemoryOverride(0);
    ScannerTest::TearDown();
  }
  void start_unit(const char* unit, DWORD sheets, DWORD sheet_length = kSheetLines) {
    std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options(unit);
    ASSERT_TRUE(options) << unit;
    options->page = devsim::PageKind::pattern;
    ASSERT_NO_FATAL_FAILURE(start_selected(std::move(*options)));
    ASSERT_TRUE(model().load_sheets(sheets, sheet_length));
  }
  // A continuous colour job from the feeder's front, read until the feeder is empty.
  static ScanParam continuous(BYTE method = kScanMethodFeederFront, WORD ext = 0) {
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(kPixels, kWindowLines, 300).method(method).build();
    p.ExtScanParam = kExtScanValid | kExtScanContinuous | ext;
    p.byTotalPages = 10;
    return p;
  }
  size_t count(BYTE opcode) {
    const auto log = commands();
    return std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.opcode() == opcode; });
  }
  // The control byte of the job's last RELEASE UNIT.
  int last_release() {
    const auto log = commands();
    const auto it = std::find_if(log.rbegin(), log.rend(), is_release);
    return it == log.rend() ? -1 : it->cdb[5];
  }
  // Ends the driver and unplugs the unit, for the next case's unit.
  void next_unit() {
    TerminateDriver();
    unit_.reset();
  }
  void read_every_sheet(bool stop_start);
};

TEST_F(ContinuousReadTest, EveryPageEqualsItsSheetFromOneScan) {
  // "cont" starts the next page in the READ that ends a page (and the driver
  // keeps those bytes for it); the feeder unit sends zeros after the end.
  for (const char* unit : {"cont", "feeder"}) {
    SCOPED_TRACE(unit);
    ASSERT_NO_FATAL_FAILURE(start_unit(unit, 3));
    ASSERT_TRUE(StartScanJob());
    ScanParam p = continuous();
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    for (DWORD k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(StartScan()) << gErrorCode;
      const PageRead page = cmddriver::testing::read_page(100000);
      ASSERT_TRUE(page.last_result) << page.error;
      EXPECT_TRUE(page.last_status & 0x02);
      EXPECT_TRUE(page.image == sheet_page(k)) << page.image.size();
      EXPECT_TRUE(StopScan());
    }
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(count(SCSI_SCAN), 1u);
    EXPECT_EQ(count(SCSI_RELEASE_UNIT), 1u);
    EXPECT_EQ(last_release(), 0);
    EXPECT_TRUE(is_release(commands().back()));
    next_unit();
  }
}

// The pages of a continuous job as its caller reads them, in `chunk`-byte
// reads: a page ends with the read that sets status bit 1, the job with the
// read that clears bit 0. With `both_sides` each read also fills a rear
// buffer. With `stop_start` the caller also stops each page it has read and
// starts the next, as a job read page by page does.
struct JobRead {
  std::vector<std::vector<BYTE>> pages;       // the front buffer's, in order
  std::vector<std::vector<BYTE>> rear_pages;  // the rear buffer's
  bool ended = false;
  std::vector<BYTE> rest;  // bytes no page end followed
};

JobRead read_job(DWORD chunk, bool both_sides, bool stop_start) {
  JobRead job;
  std::vector<BYTE> front(chunk), rear(chunk), rear_page;
  for (int reads = 0; reads < 400 && !job.ended; ++reads) {
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = front.data();
    r.pRearBuffer = both_sides ? rear.data() : nullptr;
    r.dwRequest = chunk;
    EXPECT_TRUE(ReadScanEx2(&r)) << gErrorCode;
    job.rest.insert(job.rest.end(), front.begin(), front.begin() + r.dwEffective);
    if (both_sides) rear_page.insert(rear_page.end(), rear.begin(), rear.begin() + r.dwEffective);
    job.ended = (r.byStatus & 0x01) == 0;
    if ((r.byStatus & 0x02) == 0) continue;
    job.pages.push_back(std::exchange(job.rest, {}));
    if (both_sides) job.rear_pages.push_back(std::exchange(rear_page, {}));
    if (stop_start) {
      EXPECT_TRUE(StopScan());
      if (!job.ended) {
        EXPECT_TRUE(StartScan()) << gErrorCode;
      }
    }
  }
  return job;
}

// The units that scan continuously, and the sides they scan.
struct ContinuousJob {
  const char* unit;
  BYTE method;
  bool both_sides;  // both sides of a sheet in each read
};
// clang-format off
constexpr ContinuousJob kContinuousJobs[] = {
    {"feeder", kScanMethodFeederFront, false},
    {"brantel", kScanMethodFeederFront, false},
    {"cont", kScanMethodFeederFront, false},
    {"cont", kScanMethodFeederDuplex, false},
    {"cont", kScanMethodFeederDuplex, true},
    {"cont-duplex", kScanMethodFeederFront, false},
    {"three-pass", kScanMethodFeederFront, false},
    {"three-pass", kScanMethodFeederDuplex, false},
    {"d2", kScanMethodFeederFront, false},
    {"d2", kScanMethodFeederDuplex, false},
    {"d2", kScanMethodFeederDuplex, true},
    {"d2-sequential", kScanMethodFeederFront, false},
};
// clang-format on

// Runs each continuous job over three sheets, its pages in memory and
// spooled, read by a caller that only reads (or also stops and starts each
// page): every side of every sheet comes as its own page, then the end.
void ContinuousReadTest::read_every_sheet(bool stop_start) {
  // 100 lines: not whole 16-line chunks. The window is the sheet: "cont"
  // carries the next sheet's start in the READ that ends a sheet, and a
  // READ holds more than a sheet here.
  constexpr WORD kNarrow = 64, kLines = 100;
  constexpr DWORD kSheets = 3;
  for (const ContinuousJob& c : kContinuousJobs) {
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(c.unit) + (c.method == kScanMethodFeederDuplex ? " duplex" : "") +
                   (c.both_sides ? ", both sides per read" : "") + (spooled ? ", spooled" : ""));
      // So little memory for the pages that the job spools them to files.
      cmddriver::SetTotalMemoryOverride(spooled ? 4096 : 0);
      const size_t spools = cmddriver::testing::count_in(log_text(), "USE DISK");
      ASSERT_NO_FATAL_FAILURE(start_unit(c.unit, kSheets, kLines));
      ASSERT_TRUE(StartScanJob());
      ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(kNarrow, kLines, 300).method(c.method).build();
      p.ExtScanParam = kExtScanValid | kExtScanContinuous | (c.both_sides ? kExtScanBothSides : 0);
      p.byTotalPages = 10;
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      ASSERT_TRUE(StartScan()) << gErrorCode;
      const JobRead job = read_job(7000, c.both_sides, stop_start);
      EXPECT_TRUE(job.ended);
      EXPECT_TRUE(job.rest.empty()) << job.rest.size();
      std::vector<std::vector<BYTE>> pages, rear_pages;
      for (DWORD k = 0; k < kSheets; ++k) {
        pages.push_back(cmddriver::testing::pattern_sheet(k, kNarrow, kLines));
        const std::vector<BYTE> rear = cmddriver::testing::pattern_sheet(k, kNarrow, kLines, true);
        if (c.both_sides) {
          rear_pages.push_back(rear);
        } else if (c.method == kScanMethodFeederDuplex) {
          pages.push_back(rear);
        }
      }
      ASSERT_EQ(job.pages.size(), pages.size());
      ASSERT_EQ(job.rear_pages.size(), rear_pages.size());
      for (size_t k = 0; k < pages.size(); ++k)
        EXPECT_TRUE(job.pages[k] == pages[k]) << k << ": " << job.pages[k].size() << " bytes";
      for (size_t k = 0; k < rear_pages.size(); ++k) EXPECT_TRUE(job.rear_pages[k] == rear_pages[k]) << k;
      EXPECT_EQ(cmddriver::testing::count_in(log_text(), "USE DISK") > spools, spooled);
      EXPECT_TRUE(bounded(EndScanJob));
      next_unit();
    }
  }
}

TEST_F(ContinuousReadTest, TheReadThatEndsAPageStartsTheNext) { read_every_sheet(false); }

// A caller that also stops each page and starts the next after the read
// has done so loses no sheet: its stop and start change nothing.
TEST_F(ContinuousReadTest, AStopAndStartAfterTheReadLoseNoSheet) { read_every_sheet(true); }

TEST_F(ContinuousReadTest, AReadLongerThanASheetCarriesNoMoreThanThePage) {
  // 64 colour pixels: a READ of 341 lines holds a 150-line sheet, the next
  // sheet's start up to its last line and, after that, no image. Each page
  // is its sheet, no longer.
  constexpr WORD kNarrow = 64, kLines = 150;
  ASSERT_NO_FATAL_FAILURE(start_unit("cont", 3, kLines));
  ASSERT_TRUE(StartScanJob());
  ScanParam p =
      ScanParamBuilder().mode(kScanModeColor).area(kNarrow, kLines, 300).method(kScanMethodFeederFront).build();
  p.ExtScanParam = kExtScanValid | kExtScanContinuous;
  p.byTotalPages = 3;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  for (DWORD k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(StartScan()) << gErrorCode;
    const PageRead page = cmddriver::testing::read_page(65536);
    ASSERT_TRUE(page.last_result) << page.error;
    EXPECT_EQ(page.image.size(), size_t{kLines} * kNarrow * 3);
    EXPECT_TRUE(page.image == cmddriver::testing::pattern_sheet(k, kNarrow, kLines));
    EXPECT_TRUE(StopScan());
  }
  EXPECT_TRUE(bounded(EndScanJob));
}

TEST_F(ContinuousReadTest, MultifeedEndsTheReadingUnlessAskedToContinue) {
  // The first sheet's first READ reports a multifeed and keeps its data.
  for (const bool go_on : {false, true}) {
    SCOPED_TRACE(go_on);
    ASSERT_NO_FATAL_FAILURE(start_unit("feeder", 2));
    std::string error;
    model().add_fault(*devsim::parse_fault("sense 0 80 05 at 28:00 nth 1 data", error));
    ASSERT_TRUE(StartScanJob());
    ScanParam p = continuous(kScanMethodFeederFront, go_on ? kExtScanContinueOnMultifeed : 0);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    PageRead page = cmddriver::testing::read_page(100000);
    EXPECT_FALSE(page.last_result);
    // The read that passes the bytes before the multifeed (its READ's) reports it.
    EXPECT_GE(page.image.size(), 340u * kBpl);
    EXPECT_LT(page.image.size(), 340u * kBpl + 100000);
    if (go_on) {
      // (gErrorCode is the process's: the reader's next READ may have set it since.)
      EXPECT_EQ(ScannerPeer::headers()[0].dwError, kErrMultifeed);
      const PageRead rest = cmddriver::testing::read_page(100000);
      EXPECT_TRUE(rest.last_result) << rest.error;
      page.image.insert(page.image.end(), rest.image.begin(), rest.image.end());
      EXPECT_TRUE(page.image == sheet_page(0));
      EXPECT_TRUE(StopScan());
      ASSERT_TRUE(StartScan()) << gErrorCode;
      EXPECT_TRUE(cmddriver::testing::read_page(100000).image == sheet_page(1));
    } else {
      // The multifeed ended the job's reading, and the read that reports it
      // ends the job: it says no more pages follow.
      EXPECT_EQ(page.error, kErrMultifeed);
      EXPECT_EQ(page.last_status & 0x01, 0);
    }
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(count(SCSI_SCAN), 1u);
    EXPECT_EQ(last_release(), 0);
    next_unit();
  }
}

TEST_F(ContinuousReadTest, DeviceAbortEndsTheReadingAndTheFeed) {
  ASSERT_NO_FATAL_FAILURE(start_unit("cont", 3));
  std::string error;
  model().add_fault(*devsim::parse_fault("sense 5 0 0 flags 40 at 28:00 nth 2", error));
  ASSERT_TRUE(StartScanJob());
  ScanParam p = continuous();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead page = cmddriver::testing::read_page(100000);
  EXPECT_FALSE(page.last_result);
  EXPECT_EQ(page.error, kErrDeviceAbort);
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(last_release(), 1);  // the cancel of the feed
  EXPECT_EQ(count(SCSI_SCAN), 1u);
}

// A class without a continuous reader refuses the read and ends the job,
// the device released. Round after round, the job's data-in thread ends on
// its own while EndScanJob clears the page it was on, and neither frees the
// page's carried bytes under the other (the thread sanitizer sees the two
// meet).
TEST_F(ContinuousReadTest, ClassWithoutAContinuousReaderEndsTheJob) {
  ASSERT_NO_FATAL_FAILURE(start_unit("prnu-feeder", 2));
  std::vector<BYTE> buffer(4096);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(model().load_sheets(2, kSheetLines));
    model().clear_log();
    ASSERT_TRUE(StartScanJob());
    ScanParam p = continuous();
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = buffer.data();
    r.dwRequest = static_cast<DWORD>(buffer.size());
    EXPECT_FALSE(ReadScanEx2(&r));
    EXPECT_EQ(gErrorCode, kErrNotSupported);
    ASSERT_TRUE(bounded(EndScanJob));
    const auto log = commands();
    const auto scan = std::find_if(log.begin(), log.end(), [](const auto& c) { return c.opcode() == SCSI_SCAN; });
    ASSERT_NE(scan, log.end());
    EXPECT_TRUE(std::any_of(scan, log.end(), is_release));
  }
}

TEST_F(ContinuousReadTest, CancelEndsAStreamWhoseDeviceStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  ASSERT_NO_FATAL_FAILURE(start_unit("cont", 3));
  const devsim::Fault stall = cmddriver::testing::image_read_stall(2);
  model().add_fault(stall);
  ASSERT_TRUE(StartScanJob());
  ScanParam p = continuous();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  ASSERT_TRUE(await_fault());
  bounded(StopScan);
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(last_release(), 1);

  // The unit scans a new job.
  ASSERT_TRUE(model().load_sheets(1, kSheetLines));
  ScanParam page_mode = ScanParamBuilder().mode(kScanModeColor).area(kPixels, kSheetLines, 300).method(1).build();
  page_mode.byTotalPages = 1;
  const PageRead page = cmddriver::testing::scan_page(page_mode, 100000);
  EXPECT_TRUE(page.image == sheet_page(0));  // the tray filled anew
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

}  // namespace
