// Reads that hand out both sides of a duplex sheet at once (a rear buffer
// beside the front one), from pages spooled to files: each sheet's two
// pages start at their own first line and end at their own last, whatever
// the unit sent beyond the window (whole chunks of lines) and whenever the
// device side ends the sheet.
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kSheetPixels = 600;
constexpr DWORD kSheetBpl = kSheetPixels * 3;

class DriverFamilyTwoSidedRead : public VariantTest {
 protected:
  void TearDown() override {
    SetTotalMemoryOverride(0);
    VariantTest::TearDown();
  }
  void start_two_sided(const char* unit, DWORD sheets) {
    ASSERT_NO_FATAL_FAILURE(start_unit(unit));
    ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
    ASSERT_TRUE(model().load_sheets(sheets, 0));
  }
  static ScanParam job(WORD lines, DWORD sheets) {
    ScanParam p =
        ScanParamBuilder().mode(kScanModeColor).area(kSheetPixels, lines, 300).method(kScanMethodFeederDuplex).build();
    p.ExtScanParam = kExtScanValid | kExtScanBothSides;
    p.byTotalPages = static_cast<BYTE>(2 * sheets);
    return p;
  }
  // The two sides of the current sheet, read in `chunk`-byte requests until
  // the sheet ends (a sheet of `lines` lines at the most: a read that hands
  // out nothing more does not end it).
  struct Sheet {
    std::vector<BYTE> front, rear;
    BOOL last_result = TRUE;
  };
  static Sheet read_sheet(DWORD chunk, DWORD lines) {
    Sheet sheet;
    std::vector<BYTE> front(chunk), rear(chunk);
    for (DWORD reads = 0; reads <= lines * kSheetBpl / chunk + 1; ++reads) {
      ReadScanEx2Param r{};
      r.dwSize = sizeof(r);
      r.pBuffer = front.data();
      r.pRearBuffer = rear.data();
      r.dwRequest = chunk;
      sheet.last_result = ReadScanEx2(&r);
      sheet.front.insert(sheet.front.end(), front.begin(), front.begin() + r.dwEffective);
      sheet.rear.insert(sheet.rear.end(), rear.begin(), rear.begin() + r.dwEffective);
      if (!sheet.last_result || (r.byStatus & 0x02) || !(r.byStatus & 0x01)) return sheet;
    }
    ADD_FAILURE() << "the sheet does not end";
    return sheet;
  }
};

// The units send whole chunks of 16 lines: a window of 200 lines gives
// pages of 208, whose last chunk's rest the reads of a spool buffer hold
// when the page ends; the next sheet starts at its own first line all the
// same.
TEST_F(DriverFamilyTwoSidedRead, EachSheetStartsAtItsOwnFirstLine) {
  constexpr DWORD kSheets = 5;
  for (const char* unit : {"cont", "d2"}) {
    for (const WORD lines : {WORD{200}, WORD{192}}) {
      SCOPED_TRACE(std::string(unit) + ", " + std::to_string(lines) + " lines");
      const DWORD sent = (lines + 15) / 16 * 16;
      SetTotalMemoryOverride(4096);
      ASSERT_NO_FATAL_FAILURE(start_two_sided(unit, kSheets));
      ASSERT_TRUE(StartScanJob());
      ScanParam p = job(lines, kSheets);
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      for (DWORD k = 0; k < kSheets; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(StartScan()) << gErrorCode;
        Sheet sheet;
        run_bounded([&] { sheet = read_sheet(262144, sent); });
        EXPECT_TRUE(sheet.last_result) << gErrorCode;
        EXPECT_TRUE(StopScan());
        EXPECT_TRUE(sheet.front == pattern_sheet(k, kSheetPixels, sent, false)) << sheet.front.size() / kSheetBpl;
        EXPECT_TRUE(sheet.rear == pattern_sheet(k, kSheetPixels, sent, true)) << sheet.rear.size() / kSheetBpl;
      }
      EXPECT_TRUE(bounded(EndScanJob));
      TerminateDriver();
      unit_.reset();
    }
  }
}

}  // namespace
}  // namespace cmddriver::testing
