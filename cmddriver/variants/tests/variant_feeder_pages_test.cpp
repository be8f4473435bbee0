// Feeder pages of the family units through the host's resize stage and the
// duplex jobs their readers cannot serve: a sequential duplex sheet's rear
// comes whole while the stage resizes, a continuous page the host scales
// keeps its last lines, and a duplex job on a unit whose sides are not
// interleaved is refused where the reader would hand out an empty rear.
#include <string>
#include <vector>

#include "cmddriver/record_geometry.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

// The two sides of a duplex job's sheet (the rear empty for a simplex job).
struct Sheet {
  std::vector<BYTE> front, rear;
};

class DriverFamilyFeederPages : public VariantTest {
 protected:
  void start_feeder(const char* unit, DWORD sheets, DWORD length) {
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
    ASSERT_TRUE(model().load_sheets(sheets, length));
  }
  void next_unit() {
    TerminateDriver();
    unit_.reset();
  }
  // Reads the current page whole and stops it.
  static std::vector<BYTE> page() {
    const PageRead read = read_page(65536);
    EXPECT_TRUE(read.last_result) << read.error;
    EXPECT_TRUE(StopScan());
    return read.image;
  }
  bool resized() { return count_in(log_text(), "CScanner::ResizeProc in") != 0; }
};

TEST_F(DriverFamilyFeederPages, SequentialRearComesWholeWhileTheHostResizes) {
  // The interlaced unit reads the same sheet's sides together: its pages
  // are the unit's pages at the job's size.
  struct Case {
    const char* name;
    WORD width, length, dpi;  // 1/300 inch
  } cases[] = {
      {"unaligned width", 2550, 400, 150},  // 1275 pixels
      {"below 75 dpi", 600, 600, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanParam p =
        ScanParamBuilder().mode(kScanModeColor).area(c.width, c.length, c.dpi).method(kScanMethodFeederDuplex).build();
    const size_t side_bytes = size_t{bytes_per_line(p)} * line_count(p);
    Sheet sheets[2];
    const char* units[] = {"d2", "d2-sequential"};
    for (int u = 0; u < 2; ++u) {
      SCOPED_TRACE(units[u]);
      ASSERT_NO_FATAL_FAILURE(start_feeder(units[u], 1, c.length));
      ASSERT_TRUE(StartScanJob());
      ScanParam job = p;
      ASSERT_TRUE(SetScanParameter(&job)) << gErrorCode;
      ASSERT_TRUE(StartScan()) << gErrorCode;
      sheets[u].front = page();
      ASSERT_TRUE(StartScan()) << gErrorCode;
      sheets[u].rear = page();
      EXPECT_TRUE(bounded(EndScanJob));
      EXPECT_TRUE(resized());
      EXPECT_EQ(sheets[u].front.size(), side_bytes);
      EXPECT_EQ(sheets[u].rear.size(), side_bytes);
      next_unit();
    }
    EXPECT_TRUE(sheets[1].front == sheets[0].front);
    EXPECT_TRUE(sheets[1].rear == sheets[0].rear);
  }
}

TEST_F(DriverFamilyFeederPages, ContinuousPageTheHostScalesKeepsEveryLine) {
  // Sheets as long as the window, 1275 pixels at 150 dpi (wider than the
  // unit's line after the pixel bound: the host scales the width alone, and
  // each page's last line waits for a line below it). A continuous job's
  // pages equal the pages of a job that scans each sheet with its own SCAN.
  constexpr WORD kLength = 300;
  const ScanParam p =
      ScanParamBuilder().mode(kScanModeColor).area(2550, kLength, 150).method(kScanMethodFeederFront).build();
  const size_t page_bytes = size_t{bytes_per_line(p)} * line_count(p);
  for (const char* unit : {"brantel", "d2"}) {
    SCOPED_TRACE(unit);
    std::vector<BYTE> pages[2][2];  // [continuous][sheet]
    for (int continuous = 0; continuous < 2; ++continuous) {
      SCOPED_TRACE(continuous);
      ASSERT_NO_FATAL_FAILURE(start_feeder(unit, 2, kLength));
      ASSERT_TRUE(StartScanJob());
      ScanParam job = p;
      if (continuous) job.ExtScanParam = kExtScanValid | kExtScanContinuous;
      job.byTotalPages = 2;
      ASSERT_TRUE(SetScanParameter(&job)) << gErrorCode;
      for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(StartScan()) << gErrorCode;
        pages[continuous][k] = page();
        EXPECT_EQ(pages[continuous][k].size(), page_bytes) << k;
      }
      EXPECT_TRUE(bounded(EndScanJob));
      EXPECT_TRUE(resized());
      next_unit();
    }
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(pages[1][k] == pages[0][k]) << k;
  }
}

TEST_F(DriverFamilyFeederPages, DuplexTheReaderCannotServeIsRefused) {
  // Units whose sides come one after the other (the MK900 with its feeder
  // and the family-4 unit among them, which keep the core's job): the core's
  // readers take interleaved sides only, the family-5 page reader reads them
  // in turn but its stream reader does not. The refusal names what the
  // caller can change: the same job simplex is scanned.
  constexpr WORD kPixels = 64, kLines = 64;
  struct Case {
    const char* unit;
    bool continuous;
  } cases[] = {
      {"feeder", false},      {"cont-duplex", false}, {"cont-duplex", true},
      {"prnu-feeder", false}, {"x40", false},         {"d2-sequential", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + (c.continuous ? " continuous" : ""));
    ASSERT_NO_FATAL_FAILURE(start_feeder(c.unit, 1, kLines));
    ASSERT_TRUE(StartScanJob());
    const WORD ext = c.continuous ? kExtScanValid | kExtScanContinuous : 0;
    ScanParam duplex =
        ScanParamBuilder().mode(kScanModeColor).area(kPixels, kLines, 300).method(kScanMethodFeederDuplex).build();
    duplex.ExtScanParam = ext;
    EXPECT_FALSE(SetScanParameter(&duplex));
    EXPECT_EQ(gErrorCode, kErrNotSupported);

    ScanParam simplex =
        ScanParamBuilder().mode(kScanModeColor).area(kPixels, kLines, 300).method(kScanMethodFeederFront).build();
    simplex.ExtScanParam = ext;
    ASSERT_TRUE(SetScanParameter(&simplex)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(page() == pattern_sheet(0, kPixels, kLines));
    EXPECT_TRUE(bounded(EndScanJob));
    next_unit();
  }
}

}  // namespace
}  // namespace cmddriver::testing
