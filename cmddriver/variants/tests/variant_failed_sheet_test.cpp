// A caller that goes on after a failed sheet in a duplex job that reads
// both sides per read: the failed sheet's stop ends the job; when the front
// page failed the job forgets its parameters, so the next start is refused
// and feeds no sheet, and with new parameters the next job hands out the
// feeder's next sheet side for side; after a failure of the rear alone the
// next start opens that job with the parameters kept. In memory and
// spooled.
#include <algorithm>
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr WORD kPixels = 256;
constexpr WORD kLines = 128;  // four READs a side on the unit that sends the rear after the front

class DriverFamilyFailedSheet : public VariantTest {
 protected:
  void TearDown() override {
    SetTotalMemoryOverride(0);
    VariantTest::TearDown();
  }
  static ScanParam both_sides() {
    ScanParam p =
        ScanParamBuilder().mode(kScanModeColor).area(kPixels, kLines, 300).method(kScanMethodFeederDuplex).build();
    p.ExtScanParam = kExtScanValid | kExtScanBothSides;
    return p;
  }
  // The sheet's two sides as reads of both hand them out, until a read
  // ends the sheet or says that nothing more comes.
  struct Sheet {
    std::vector<BYTE> side[2];
    std::vector<DWORD> failures;  // the error of each read that failed
    BYTE status = 0;              // the last read's
  };
  static Sheet read_sheet() {
    Sheet sheet;
    run_bounded([&] {
      std::vector<BYTE> buffers[2] = {std::vector<BYTE>(5000), std::vector<BYTE>(5000)};
      for (int k = 0; k < 100; ++k) {
        ReadScanEx2Param r{};
        r.dwSize = sizeof(r);
        r.pBuffer = buffers[0].data();
        r.pRearBuffer = buffers[1].data();
        r.dwRequest = static_cast<DWORD>(buffers[0].size());
        if (!ReadScanEx2(&r)) sheet.failures.push_back(gErrorCode);
        for (int s = 0; s < 2; ++s) {
          sheet.side[s].insert(sheet.side[s].end(), buffers[s].begin(), buffers[s].begin() + r.dwEffective);
        }
        sheet.status = r.byStatus;
        if ((r.byStatus & 0x02) != 0 || (r.byStatus & 0x01) == 0) return;
      }
    });
    return sheet;
  }
  size_t scans() {
    const auto log = commands();
    return std::count_if(log.begin(), log.end(), [](const auto& r) { return r.opcode() == SCSI_SCAN; });
  }
};

TEST_F(DriverFamilyFailedSheet, GoingOnGetsARefusalOrTheNextSheet) {
  struct Case {
    const char* unit;
    const char* fault;
    bool front;  // the front page failed; else the rear alone, and the front page ended cleanly
  } cases[] = {
      {"d2-sequential", "sense 4 60 00 at 28:00 nth 2", true},   // the front's second READ
      {"d2-sequential", "sense 4 60 00 at 28:00 nth 6", false},  // the rear's second READ
      {"d2", "sense 4 60 00 at 28:00 nth 2", true},
      {"brantel", "sense 4 60 00 at 28:00 nth 1", true},
  };
  for (const Case& c : cases) {
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(c.unit) + ", " + c.fault + (spooled ? ", spooled" : ", in memory"));
      SetTotalMemoryOverride(spooled ? 4096 : 0);
      ASSERT_NO_FATAL_FAILURE(start_unit(c.unit));
      ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
      ASSERT_TRUE(model().load_sheets(3, kLines));
      std::string parse_error;
      const auto fault = devsim::parse_fault(c.fault, parse_error);
      ASSERT_TRUE(fault) << parse_error;
      model().add_fault(*fault);
      ScanParam p = both_sides();
      ASSERT_TRUE(StartScanJob());
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      ASSERT_TRUE(StartScan()) << gErrorCode;
      const Sheet failed = read_sheet();
      EXPECT_EQ(failed.failures, std::vector<DWORD>{kErrLampFailure});
      EXPECT_EQ(failed.status & 0x01, 0);
      // The stop ends the job; a failed front page makes it forget its
      // parameters: no page starts, and no sheet is fed for one, until new
      // parameters come.
      EXPECT_EQ(bounded(StopScan), c.front ? FALSE : TRUE);
      if (c.front) {
        const size_t fed = scans();
        EXPECT_FALSE(bounded(StartScan));
        EXPECT_EQ(gErrorCode, kErrBadParameter);
        const Sheet refused = read_sheet();
        EXPECT_EQ(refused.failures, std::vector<DWORD>{kErrBadParameter});
        EXPECT_EQ(refused.status & 0x01, 0);
        EXPECT_TRUE(refused.side[0].empty());
        EXPECT_EQ(scans(), fed);
        ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      }
      ASSERT_TRUE(bounded(StartScan)) << gErrorCode;
      const Sheet next = read_sheet();
      EXPECT_TRUE(next.failures.empty());
      EXPECT_TRUE(next.side[0] == pattern_sheet(1, kPixels, kLines)) << next.side[0].size();
      EXPECT_TRUE(next.side[1] == pattern_sheet(1, kPixels, kLines, true)) << next.side[1].size();
      EXPECT_TRUE(bounded(StopScan));
      EXPECT_TRUE(bounded(EndScanJob));
      TerminateDriver();
      unit_.reset();
    }
  }
}

}  // namespace
}  // namespace cmddriver::testing
