// The data-in thread at the end of a feeder page: a job ended while the page's
// closing commands (release, media check) are still running must not leave
// the thread waiting for a next page that never comes.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "scanner_fixture.h"
#include "scanner_job_access.h"

namespace {

using scanner_testing::bounded;
using scanner_testing::JobAccess;
using scanner_testing::ScannerTest;

TEST_F(ScannerTest, EndingTheJobWhileAFeederPageClosesJoinsTheDataInThread) {
  start(devsim::Mk900Profile::mk900_feeder());
  model().set_paper_loaded(true);
  ScanParam p{};
  p.Width = p.Length = p.PixelNum = p.LineNum = 16;
  p.ScanMode = 2;
  p.BitsPerPixel = 8;
  p.Xres = p.YRes = 300;
  p.ScanMethod = 1;
  p.byTotalPages = 3;  // paper left and pages to go: the thread would wait for the next page
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  // Each command answers late, so the page's closing commands are still
  // running when the job ends.
  model().set_latency(std::chrono::milliseconds(150));
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (JobAccess::headers()[0].dwEffective[THREADID_DATAIN] < 16u * 16u &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(JobAccess::headers()[0].dwEffective[THREADID_DATAIN], 16u * 16u);
  ASSERT_NE(JobAccess::headers()[0].bStatus[THREADID_DATAIN], 0);

  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(JobAccess::headers(), nullptr);
}

}  // namespace
