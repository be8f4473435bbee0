// CD2's page readers against the family-5 feeder units: pages of simplex,
// interlaced-duplex and sequential-duplex jobs equal the sheets side for side
// (whole and short sheets), a continuous job reads every sheet from one SCAN,
// a cancel ends a page or a stream whose device stopped answering, the
// unit released with the feed cancelled, and a read of both sides pads a
// rear side that ended before its front.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmddriver/io_object.h"
#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_peer.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kPixels = 64;
constexpr DWORD kBpl = kPixels * 3;
constexpr WORD kWindowLines = 64;  // four interlace chunks a side

// Sheet k's side in the job's window.
std::vector<BYTE> sheet_side(DWORD k, DWORD lines, bool rear) { return pattern_sheet(k, kPixels, lines, rear); }

class DriverFamilyD2Pages : public VariantTest {
 protected:
  void start_d2(const char* unit) {
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
  }
  void next_unit() {
    TerminateDriver();
    unit_.reset();
  }
  static ScanParam job(BYTE method, WORD ext = 0) {
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(kPixels, kWindowLines, 300).method(method).build();
    p.ExtScanParam = ext;
    return p;
  }
  // Reads the current page whole and stops it.
  static std::vector<BYTE> page() {
    const PageRead read = read_page(10000);
    EXPECT_TRUE(read.last_result) << read.error;
    EXPECT_TRUE(StopScan());
    return read.image;
  }
  size_t count(BYTE opcode) {
    const auto log = commands();
    return std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.opcode() == opcode; });
  }
  int last_release() {
    const auto log = commands();
    const auto it =
        std::find_if(log.rbegin(), log.rend(), [](const auto& r) { return r.opcode() == SCSI_RELEASE_UNIT; });
    return it == log.rend() ? -1 : it->cdb[5];
  }
};

TEST_F(DriverFamilyD2Pages, PagesEqualTheSheetsSideForSide) {
  struct Case {
    const char* unit;
    BYTE method;
    DWORD sheet_lines;  // 1/300 inch at 300 dpi
  } cases[] = {
      {"d2", kScanMethodFeederFront, kWindowLines},
      {"d2", kScanMethodFeederFront, 50},  // a short sheet ends with its valid count
      {"d2", kScanMethodFeederDuplex, kWindowLines},
      {"d2", kScanMethodFeederDuplex, 40},  // the short last pair: 8 lines of each side
      {"d2-sequential", kScanMethodFeederDuplex, kWindowLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.method) + " " + std::to_string(c.sheet_lines));
    ASSERT_NO_FATAL_FAILURE(start_d2(c.unit));
    ASSERT_TRUE(model().load_sheets(1, c.sheet_lines));
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(c.method);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(0, c.sheet_lines, false));
    if (c.method == kScanMethodFeederDuplex) {
      ASSERT_TRUE(StartScan()) << gErrorCode;
      EXPECT_TRUE(page() == sheet_side(0, c.sheet_lines, true));
    }
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(count(SCSI_SCAN), 1u);
    EXPECT_EQ(last_release(), 0);
    next_unit();
  }
}

TEST_F(DriverFamilyD2Pages, EndOfPageAndMultifeedDecideWhatThePageKeeps) {
  // Pages of one 64-line sheet read in READs of 32 lines.
  const std::vector<BYTE> sheet = sheet_side(0, kWindowLines, false);
  std::vector<BYTE> one_line_more(sheet.begin(), sheet.begin() + 32 * kBpl);
  one_line_more.resize(33 * kBpl);  // the zeros of the READ that ended the page
  struct Case {
    const char* name;
    const char* fault;
    WORD ext;
    BOOL first_read;             // result of the page's first read that reports
    std::vector<BYTE> expected;  // the page as read to its end (with a second read after a reported multifeed)
  } cases[] = {
      {"end of page with count 0", "eop-zero at 28:00 nth 2", 0, TRUE, one_line_more},
      {"multifeed", "sense 0 80 05 at 28:00 nth 1 data", 0, FALSE, {}},
      {"multifeed, continue reading", "sense 0 80 05 at 28:00 nth 1 data", kExtScanContinueOnMultifeed, FALSE, sheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    std::string error;
    auto fault = devsim::parse_fault(c.fault, error);
    ASSERT_TRUE(fault) << error;
    model().add_fault(*fault);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanMethodFeederFront, c.ext);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    PageRead read = read_page(100000);
    EXPECT_EQ(read.last_result, c.first_read);
    if (!c.expected.empty()) read_rest_after_report(read, 100000);
    if (c.expected.empty()) {
      EXPECT_EQ(ScannerPeer::headers()[0].dwError, kErrMultifeed);
      EXPECT_EQ(ScannerPeer::headers()[0].dwEffective[THREADID_DATAIN], 32u * kBpl);  // the multifeed block
    } else {
      EXPECT_TRUE(read.image == c.expected) << read.image.size();
    }
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    next_unit();
  }
}

TEST_F(DriverFamilyD2Pages, ReadingStopsByItsRules) {
  // A flatbed page ends the reading without a media check.
  ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
  ASSERT_TRUE(StartScanJob());
  ScanParam flatbed = job(kScanMethodFlatbed);
  ASSERT_TRUE(SetScanParameter(&flatbed)) << gErrorCode;
  model().clear_log();
  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_EQ(page().size(), size_t{kWindowLines} * kBpl);
  EXPECT_EQ(ScannerPeer::threadState(THREADID_DATAIN), THREADSTATE_EXIT);
  EXPECT_EQ(count(0x08), 0u);
  EXPECT_TRUE(bounded(EndScanJob));

  // Three pages asked for: the reading ends after the third with paper left.
  ASSERT_TRUE(model().load_sheets(5, kWindowLines));
  ASSERT_TRUE(StartScanJob());
  ScanParam three = job(kScanMethodFeederFront);
  three.byTotalPages = 3;
  ASSERT_TRUE(SetScanParameter(&three)) << gErrorCode;
  model().clear_log();
  for (DWORD k = 0; k < 3; ++k) {
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(k, kWindowLines, false)) << k;
  }
  EXPECT_EQ(count(SCSI_SCAN), 3u);
  EXPECT_TRUE(bounded(EndScanJob));

  // The ring index wraps after its last entry: a simplex page at 63, a duplex
  // sheet at 62 (seen at the data-in side).
  struct Wrap {
    BYTE method;
    LONG index;
  } wraps[] = {{kScanMethodFeederFront, 63}, {kScanMethodFeederDuplex, 62}};
  for (const Wrap& w : wraps) {
    SCOPED_TRACE(w.index);
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    expect_ring_wrap(job(w.method), w.index, kWindowLines * kBpl);
  }
}

TEST_F(DriverFamilyD2Pages, ContinuousJobReadsEverySheetFromOneScan) {
  ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
  ASSERT_TRUE(model().load_sheets(3, 50));
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kScanMethodFeederFront, kExtScanValid | kExtScanContinuous);
  p.byTotalPages = 10;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  for (DWORD k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(k, 50, false));
  }
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(count(SCSI_SCAN), 1u);
  EXPECT_EQ(count(SCSI_RELEASE_UNIT), 1u);
  EXPECT_EQ(last_release(), 0);
}

TEST_F(DriverFamilyD2Pages, CancelEndsAPageWhoseDeviceStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  for (const bool continuous : {false, true}) {
    SCOPED_TRACE(continuous);
    ASSERT_NO_FATAL_FAILURE(start_d2("d2"));
    ASSERT_TRUE(model().load_sheets(2, kWindowLines));
    const devsim::Fault stall =
        cmddriver::testing::image_read_stall(continuous ? 1 : 2);  // a stream's READ carries a whole sheet
    model().add_fault(stall);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanMethodFeederFront, continuous ? kExtScanValid | kExtScanContinuous : 0);
    p.byTotalPages = 2;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    ASSERT_TRUE(await_fault());
    EXPECT_TRUE(bounded(DoCancel));
    bounded(StopScan);
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(last_release(), 1);  // the feed is cancelled

    // The unit scans a new job (from a tray filled anew: a cancelled stream
    // may have fed the next sheet already).
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    ASSERT_TRUE(StartScanJob());
    ScanParam again = job(kScanMethodFeederFront);
    ASSERT_TRUE(SetScanParameter(&again)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == sheet_side(0, kWindowLines, false));
    EXPECT_TRUE(bounded(EndScanJob));
    next_unit();
  }
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

// A read of both sides of a sheet whose rear the unit ended before its
// front: each read counts the front's bytes for both buffers, and what the
// rear buffer holds of them is the rear's lines and then the rear's
// padding, never the caller's old bytes; in memory and spooled.
TEST_F(DriverFamilyD2Pages, ABothSidesReadPadsARearThatEndedBeforeItsFront) {
  constexpr DWORD kRead = 5000;  // not whole lines
  constexpr DWORD kSide = kWindowLines * kBpl;
  constexpr DWORD kRearLines = 33;  // two READs of 32 lines, the second ended with a count of 0 (one line)
  for (const bool spooled : {false, true}) {
    SCOPED_TRACE(spooled ? "spooled" : "in memory");
    SetTotalMemoryOverride(spooled ? 4096 : 0);
    ASSERT_NO_FATAL_FAILURE(start_d2("d2-sequential"));
    ASSERT_TRUE(model().load_sheets(1, kWindowLines));
    std::string error;
    auto fault = devsim::parse_fault("eop-zero at 28:00 nth 4", error);  // the rear's second READ
    ASSERT_TRUE(fault) << error;
    model().add_fault(*fault);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanMethodFeederDuplex, kExtScanValid | kExtScanBothSides);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::vector<BYTE> front_page, rear_page, front(kRead), rear(kRead);
    ReadScanEx2Param r{};
    for (int reads = 0; reads < 100 && (r.byStatus & 0x02) == 0; ++reads) {
      std::fill(rear.begin(), rear.end(), BYTE{0xA5});  // the caller's old bytes
      r = {};
      r.dwSize = sizeof(r);
      r.pBuffer = front.data();
      r.pRearBuffer = rear.data();
      r.dwRequest = kRead;
      ASSERT_TRUE(ReadScanEx2(&r)) << gErrorCode;
      ASSERT_TRUE(r.byStatus & 0x01);
      front_page.insert(front_page.end(), front.begin(), front.begin() + r.dwEffective);
      rear_page.insert(rear_page.end(), rear.begin(), rear.begin() + r.dwEffective);
    }
    ASSERT_TRUE(r.byStatus & 0x02) << "the page did not end";
    EXPECT_TRUE(front_page == sheet_side(0, kWindowLines, false)) << front_page.size();
    ASSERT_EQ(rear_page.size(), size_t{kSide});
    // The rear's lines: its first 32 and the line of the READ that ended it.
    std::vector<BYTE> lines = sheet_side(0, kWindowLines, true);
    lines.resize((kRearLines - 1) * kBpl);
    lines.resize(kRearLines * kBpl);
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), rear_page.begin()));
    // The rest is the rear's padding, as the last read pads past the page.
    ASSERT_GE(kRead - r.dwEffective, 3u);
    const BYTE* pad = rear.data() + r.dwEffective;
    for (DWORD at = kRearLines * kBpl; at < kSide; at += 3) {
      ASSERT_TRUE(std::equal(pad, pad + 3, rear_page.begin() + at)) << "rear byte " << at;
    }
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    next_unit();
  }
  SetTotalMemoryOverride(0);
}

}  // namespace
}  // namespace cmddriver::testing
