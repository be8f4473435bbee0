// A scanner class of its own on the subclass surface, as the classes of the
// other device families are built: installed as the process's scanner
// object, a page scanned through the C API reaches its reader and its READ
// block size through the virtual table on the data-in thread, and the job
// takes the conversion configuration its own Set_Scan_Parameter filled: the
// resize stage its scaling, the application's read its padding.
#include <memory>
#include <thread>
#include <vector>

#include "cmddriver/mk900_api.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"
#include "cmddriver/testing/seam_scanner.h"

namespace {

using cmddriver::testing::data_length;
using cmddriver::testing::is_command;
using cmddriver::testing::PageRead;
using cmddriver::testing::scan_page;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;
using cmddriver::testing::SeamScanner;

class SeamTest : public ScannerTest {
 protected:
  // Installs a SeamScanner with `plan` for the MK900 and starts the driver
  // on it; the platen shows the exact pattern.
  SeamScanner& start_seam(SeamScanner::Plan plan) {
    unit_ = std::make_unique<Unit>(cmddriver::testing::unit_options(devsim::Mk900Profile::mk900()));
    auto scanner = std::make_unique<SeamScanner>(plan);
    SeamScanner& seam = *scanner;
    ScannerPeer::install(std::move(scanner));
    EXPECT_TRUE(InitializeDriver()) << gErrorCode;
    EXPECT_EQ(&ScannerPeer::scanner(), &seam);
    model().set_page(devsim::PageKind::pattern);
    model().clear_log();
    return seam;
  }

  // The data-in thread ran the class's reader, and every image READ the
  // device saw asked for the class's block of `device_bpl`-byte lines (the
  // page's last one for what was left).
  void expect_the_class_read_the_device(const SeamScanner& seam, DWORD device_bpl) {
    EXPECT_GE(seam.reads(), 1);
    EXPECT_GE(seam.block_sizes_asked(), 1);
    EXPECT_NE(seam.reader_thread(), std::thread::id());
    EXPECT_NE(seam.reader_thread(), std::this_thread::get_id());
    std::vector<DWORD> lengths;
    for (const auto& r : commands()) {
      if (is_command(r, SCSI_READ10, kDataTypeImage)) lengths.push_back(data_length(r));
    }
    ASSERT_GE(lengths.size(), 2u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_EQ(lengths[i], SeamScanner::kBlockLines * device_bpl) << i;
    }
    EXPECT_LE(lengths.back(), SeamScanner::kBlockLines * device_bpl);
  }
};

// Grey 100 × 100 at 150 dpi, which the class has the device scan at 300 dpi
// (200 × 200): the resize stage makes the application's page from its
// scaling. Grey is the green channel, 2 y mod 256 per 300-dpi line, so the
// application's line y shows about 4 y mod 256.
TEST_F(SeamTest, TheResizeStageTakesTheClassesScaling) {
  SeamScanner& seam = start_seam(SeamScanner::Plan::scaled);
  constexpr DWORD kSide = 100;
  const PageRead page = scan_page(ScanParamBuilder().mode(kScanModeGray).area(200, 200, 150).build(), 4096);
  ASSERT_EQ(page.image.size(), size_t{kSide} * kSide);
  int checked = 0;
  for (DWORD y = 0; y < kSide; y += 3) {
    const DWORD expected = (4 * y) % 256;
    if (expected < 8 || expected > 248) continue;  // the bilinear value blends across the wrap
    for (DWORD x = 0; x < kSide; x += 7) EXPECT_NEAR(page.image[size_t{y} * kSide + x], expected, 4) << x << "," << y;
    ++checked;
  }
  EXPECT_GT(checked, 20);
  EXPECT_NE(log_text().find("CScanner::ResizeProc out"), std::string::npos);
  expect_the_class_read_the_device(seam, 200);
}

// Colour 100 × 20 at 300 dpi, which the class has the device scan 8 pixels
// wider: the application's read cuts each line back to its 100 pixels, so
// pixel (x, y) is the platen's (2 x, 2 y, 2 x + 2 y) mod 256.
TEST_F(SeamTest, TheApplicationsReadTakesTheClassesPadding) {
  SeamScanner& seam = start_seam(SeamScanner::Plan::padded);
  constexpr DWORD kWidth = 100;
  constexpr DWORD kLines = 20;
  const PageRead page = scan_page(ScanParamBuilder().mode(kScanModeColor).area(kWidth, kLines, 300).build(), 4096);
  ASSERT_EQ(page.image.size(), size_t{kWidth} * kLines * 3);
  for (DWORD y = 0; y < kLines; ++y) {
    for (DWORD x = 0; x < kWidth; ++x) {
      const BYTE* px = &page.image[(size_t{y} * kWidth + x) * 3];
      ASSERT_EQ(px[0], (2 * x) % 256) << x << "," << y;
      ASSERT_EQ(px[1], (2 * y) % 256) << x << "," << y;
      ASSERT_EQ(px[2], (2 * x + 2 * y) % 256) << x << "," << y;
    }
  }
  expect_the_class_read_the_device(seam, (kWidth + SeamScanner::kPadPixels) * 3);
}

}  // namespace
