// Pages whose lines the unit scans wider than the application asked (597
// colour pixels, padded to the device's bound), read in requests that end
// within a line, smaller than a line among them: every page kind hands out
// its lines at the application's width, whole, from the rings and from the
// spool file.
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kPaddedPixels = 597;
constexpr WORD kPaddedLines = 48;  // whole chunks of the units that send duplex lines by 16

class DriverFamilyPaddedRead : public VariantTest {
 protected:
  void TearDown() override {
    SetTotalMemoryOverride(0);
    VariantTest::TearDown();
  }
};

TEST_F(DriverFamilyPaddedRead, RequestsThatEndWithinALineGetEveryLine) {
  struct Case {
    const char* unit;
    BYTE method;
    DWORD chunk;
  } cases[] = {
      {"mk900", kScanMethodFlatbed, 1000},  // less than a line (1791 bytes)
      {"mk900", kScanMethodFlatbed, 2500},  // a line and a part
      {"cont", kScanMethodFeederFront, 1000},        {"cont", kScanMethodFeederDuplex, 1000},
      {"three-pass", kScanMethodFeederDuplex, 1000},  // the rear read bottom-up
  };
  for (const Case& c : cases) {
    for (const bool disk : {false, true}) {
      SCOPED_TRACE(std::string(c.unit) + " method " + std::to_string(c.method) + ", requests of " +
                   std::to_string(c.chunk) + (disk ? ", spooled" : ""));
      SetTotalMemoryOverride(disk ? 4096 : 0);
      ASSERT_NO_FATAL_FAILURE(start_unit(c.unit));
      ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
      const DWORD pages = c.method == kScanMethodFeederDuplex ? 2 : 1;
      if (c.method != kScanMethodFlatbed) {
        ASSERT_TRUE(model().load_sheets(1, 0));
      }
      ASSERT_TRUE(StartScanJob());
      ScanParam p =
          ScanParamBuilder().mode(kScanModeColor).area(kPaddedPixels, kPaddedLines, 300).method(c.method).build();
      p.byTotalPages = static_cast<BYTE>(c.method == kScanMethodFlatbed ? 0 : pages);
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      ASSERT_NE(ScannerPeer::padded(kScanModeColor).bPadded, 0);
      for (DWORD k = 0; k < pages; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(StartScan()) << gErrorCode;
        PageRead read;
        run_bounded([&] { read = read_page(c.chunk); });
        EXPECT_TRUE(read.last_result) << read.error;
        EXPECT_TRUE(read.image == pattern_sheet(0, kPaddedPixels, kPaddedLines, k == 1)) << read.image.size();
        EXPECT_TRUE(StopScan());
      }
      EXPECT_TRUE(bounded(EndScanJob));
      TerminateDriver();
      unit_.reset();
    }
  }
}

}  // namespace
}  // namespace cmddriver::testing
