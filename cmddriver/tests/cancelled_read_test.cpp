// A caller that reads a job until it ends, as the C API describes, while the
// job is cancelled: after DoCancel a read says that nothing more comes
// (status bit 0 clear) and none reports a page cut by the cancel as ended;
// page and continuous jobs, their pages in memory and spooled. The next job
// reads its page whole.
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

class CancelledReadTest : public ScannerTest {
 protected:
  static constexpr WORD kPixels = 256;
  static constexpr WORD kLines = 400;
  static constexpr BYTE kStatusMore = 0x01, kStatusPageEnd = 0x02;

  void TearDown() override {
    cmddriver::SetTotalMemoryOverride(0);
    ScannerTest::TearDown();
  }
  static ScanParam job_param(bool continuous);
};

ScanParam CancelledReadTest::job_param(bool continuous) {
  ScanParam p = ScanParamBuilder()
                    .mode(kScanModeColor)
                    .area(kPixels, kLines, 300)
                    .method(continuous ? kScanMethodFeederFront : kScanMethodFlatbed)
                    .build();
  if (continuous) {
    p.ExtScanParam = kExtScanValid | kExtScanContinuous;
    p.byTotalPages = 10;
  }
  return p;
}

TEST_F(CancelledReadTest, ReadsAfterACancelEndTheJobsReading) {
  for (const bool continuous : {false, true}) {
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(continuous ? "continuous" : "page") + (spooled ? ", spooled" : ""));
      // So little memory for the pages that the job spools them to files.
      cmddriver::SetTotalMemoryOverride(spooled ? 4096 : 0);
      std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options("feeder");
      ASSERT_TRUE(options);
      options->page = devsim::PageKind::pattern;
      ASSERT_NO_FATAL_FAILURE(start_selected(std::move(*options)));
      ASSERT_TRUE(model().load_sheets(3, kLines));

      ASSERT_TRUE(StartScanJob());
      ScanParam p = job_param(continuous);
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      ASSERT_TRUE(StartScan()) << gErrorCode;
      std::vector<BYTE> buffer(4096);
      ReadScanEx2Param r{};
      r.dwSize = sizeof(r);
      r.pBuffer = buffer.data();
      r.dwRequest = static_cast<DWORD>(buffer.size());
      ASSERT_TRUE(ReadScanEx2(&r)) << gErrorCode;
      ASSERT_EQ(r.byStatus & (kStatusMore | kStatusPageEnd), kStatusMore);

      EXPECT_TRUE(DoCancel());
      bool ended = false;
      for (int reads = 0; reads < 50 && !ended; ++reads) {
        r.dwEffective = 0;
        const BOOL result = ReadScanEx2(&r);
        EXPECT_TRUE(result) << gErrorCode;
        EXPECT_EQ(r.byStatus & kStatusPageEnd, 0) << "the cancelled page reported as ended";
        EXPECT_EQ(r.dwEffective, 0u);
        ended = (r.byStatus & kStatusMore) == 0;
      }
      EXPECT_TRUE(ended) << "50 reads after the cancel, more data was still said to come";
      bounded(StopScan);
      EXPECT_TRUE(bounded(EndScanJob));

      // The next job reads its page whole.
      const auto page = cmddriver::testing::scan_page(job_param(false), 100000);
      EXPECT_TRUE(page.image == cmddriver::testing::pattern_sheet(0, kPixels, kLines)) << page.image.size();
      TerminateDriver();
      unit_.reset();
    }
  }
}

}  // namespace
