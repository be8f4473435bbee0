// CD2's page readers against the family-5 feeder units: pages of simplex,
// interlaced-duplex and sequential-duplex jobs equal the sheets side for side
// (whole and short sheets), a continuous job reads every sheet from one SCAN,
// and a cancel ends a page or a stream whose device stopped answering, the
// unit released with the feed cancelled.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cmddriver/io_object.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kPixels = 64;
constexpr DWORD kBpl = kPixels * 3;
constexpr WORD kWindowLines = 64;  // four interlace chunks a side

// Sheet k's side as the pattern page gives it in colour; the rear inverted.
std::vector<BYTE> sheet_side(DWORD k, DWORD lines, bool rear) {
  std::vector<BYTE> side(size_t{lines} * kBpl);
  for (DWORD j = 0; j < lines; ++j) {
    for (DWORD i = 0; i < kPixels; ++i) {
      BYTE* px = &side[(size_t{j} * kPixels + i) * 3];
      const DWORD x = 2 * i;
      const DWORD y = 2 * j + 40 * k;
      const BYTE v[3] = {static_cast<BYTE>(x), static_cast<BYTE>(y), static_cast<BYTE>(x + y)};
      for (int c = 0; c < 3; ++c) px[c] = rear ? static_cast<BYTE>(~v[c]) : v[c];
    }
  }
  return side;
}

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
    devsim::Fault stall;
    stall.action = devsim::FaultAction::stall;
    stall.opcode = SCSI_READ10;
    stall.data_type = kDataTypeImage;
    stall.nth = continuous ? 1 : 2;  // a stream's READ carries a whole sheet
    model().add_fault(stall);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanMethodFeederFront, continuous ? kExtScanValid | kExtScanContinuous : 0);
    p.byTotalPages = 2;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    auto stalled = [&] {
      const auto log = commands();
      return std::any_of(log.begin(), log.end(), [](const auto& r) { return !r.fault.empty(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stalled() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(stalled());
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

}  // namespace
}  // namespace cmddriver::testing
