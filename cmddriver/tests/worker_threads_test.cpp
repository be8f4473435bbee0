// The data-in thread at the end of a feeder page: a job ended while the page's
// closing commands (release, media check) are still running must not leave
// the thread waiting for a next page that never comes. The raw dumps of the
// device's pages at debug level 8.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cmddriver/debug_log.h"

#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::PageRead;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

TEST_F(ScannerTest, EndingTheJobWhileAFeederPageClosesJoinsTheDataInThread) {
  start(devsim::Mk900Profile::mk900_feeder());
  model().set_paper_loaded(true);
  ScanParam p = ScanParamBuilder().mode(kScanModeGray).area(16, 16, 300).method(kScanMethodFeederFront).build();
  p.byTotalPages = 3;  // paper left and pages to go: the thread would wait for the next page
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  // Each command answers late, so the page's closing commands are still
  // running when the job ends.
  model().set_latency(std::chrono::milliseconds(150));
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ScannerPeer::headers()[0].dwEffective[THREADID_DATAIN] < 16u * 16u &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(ScannerPeer::headers()[0].dwEffective[THREADID_DATAIN], 16u * 16u);
  ASSERT_NE(ScannerPeer::headers()[0].bStatus[THREADID_DATAIN], 0);

  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(ScannerPeer::headers(), nullptr);
}

TEST_F(ScannerTest, PagesOfTheDeviceAreDumpedRawAtLevelEight) {
  start(devsim::Mk900Profile::mk900_feeder());
  set_debug_level(8);
  struct Case {
    BYTE method;
    BYTE total_pages;
    bool numbered;  // the name carries the job's number
  };
  const Case cases[] = {{kScanMethodFlatbed, 0, false}, {kScanMethodFeederFront, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.method));
    model().set_paper_loaded(true);
    ASSERT_TRUE(StartScanJob());
    const std::string job = c.numbered ? std::to_string(gScanJobCount) : "";
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(96, 40, 300).method(c.method).build();
    p.byTotalPages = c.total_pages;
    const PageRead page = cmddriver::testing::scan_page(p, 1 << 20);
    ASSERT_EQ(page.image.size(), 96u * 40u * 3);
    const std::filesystem::path dump =
        std::filesystem::path(g_pDebugLog->folder()) / ("RawImage" + job + "_96x40_0.raw");
    std::ifstream in(dump, std::ios::binary);
    ASSERT_TRUE(in) << dump;
    EXPECT_TRUE(std::vector<BYTE>(std::istreambuf_iterator<char>(in), {}) == page.image);
  }
}

}  // namespace
