// Three-pass duplex through the C API: a unit that scans each sheet's rear
// side in a pass of its own, with the sheet turned over (its last line
// first). Each rear page the application reads is its sheet's rear side
// top-down, from the rings and from the spool file, in requests of whole
// lines and of parts of lines, with padded lines, in a continuous scan
// and in a job the host resizes.
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

constexpr DWORD kThreePassSheets = 2;

class DriverFamilyThreePass : public VariantTest {
 protected:
  void TearDown() override {
    SetTotalMemoryOverride(0);
    VariantTest::TearDown();
  }
  void start_three_pass() {
    ASSERT_NO_FATAL_FAILURE(start_unit("three-pass"));
    ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
    ASSERT_TRUE(model().load_sheets(kThreePassSheets, 0));
  }
  // Runs a duplex job of `p` over both sheets, reading each page in
  // `chunk`-byte requests: front, rear, front, rear.
  static std::vector<std::vector<BYTE>> scan_sheets(ScanParam p, DWORD chunk) {
    std::vector<std::vector<BYTE>> pages;
    EXPECT_TRUE(StartScanJob());
    p.byTotalPages = 2 * kThreePassSheets;
    EXPECT_TRUE(SetScanParameter(&p)) << gErrorCode;
    for (DWORD k = 0; k < 2 * kThreePassSheets; ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(StartScan()) << gErrorCode;
      const PageRead read = read_page(chunk);
      EXPECT_TRUE(read.last_result) << read.error;
      EXPECT_TRUE(StopScan());
      pages.push_back(read.image);
    }
    EXPECT_TRUE(bounded(EndScanJob));
    return pages;
  }
};

TEST_F(DriverFamilyThreePass, EachRearIsItsSheetsRearSideTopDown) {
  // 64 colour pixels are 192 bytes a line; 63 pixels are padded to the
  // device's bound of 4, and the reads take whole lines of the padded width.
  struct Case {
    const char* name;
    WORD pixels;
    DWORD chunk;
    bool disk;
    WORD ext = 0;
  } cases[] = {
      {"whole lines from the rings", 64, 65536, false},
      {"parts of lines from the rings", 64, 1000, false},
      {"one byte at a time from the rings", 64, 1, false},
      {"padded lines from the rings", 63, 1000, false},
      {"parts of lines from the spool file", 64, 1000, true},
      {"padded lines from the spool file", 63, 65536, true},
      {"a continuous scan (its open length spools)", 64, 1000, true, kExtScanValid | kExtScanContinuous},
  };
  constexpr WORD kLines = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTotalMemoryOverride(c.disk ? 1024 * 1024 : 0);
    ASSERT_NO_FATAL_FAILURE(start_three_pass());
    ScanParam p =
        ScanParamBuilder().mode(kScanModeColor).area(c.pixels, kLines, 300).method(kScanMethodFeederDuplex).build();
    p.ExtScanParam = c.ext;
    const std::vector<std::vector<BYTE>> pages = scan_sheets(p, c.chunk);
    ASSERT_EQ(pages.size(), 2 * kThreePassSheets);
    for (DWORD sheet = 0; sheet < kThreePassSheets; ++sheet) {
      SCOPED_TRACE(sheet);
      EXPECT_TRUE(pages[2 * sheet] == pattern_sheet(sheet, c.pixels, kLines));
      EXPECT_TRUE(pages[2 * sheet + 1] == pattern_sheet(sheet, c.pixels, kLines, true));
    }
    EXPECT_EQ(count_in(log_text(), "******* USE DISK ***********") != 0, c.disk);
    TerminateDriver();
    unit_.reset();
  }
}

TEST_F(DriverFamilyThreePass, AResizedJobsRearIsItsSheetsRearSide) {
  // 50 dpi: the unit scans at 75 dpi and the host resamples. An application
  // pixel (x, y) samples the platen at (8 x · the device rate, 12 y) in
  // 600-dpi units; away from the pattern's wrap the value lies within a few
  // levels of the pattern (inverted on the rear; the rings' rear was
  // resampled last line first, half a unit line off), and the sheet's 40
  // rows further down for the second sheet. An upside-down rear misses by
  // far.
  constexpr DWORD kSide = 100;
  const ScanParam p =
      ScanParamBuilder().mode(kScanModeColor).area(600, 600, 50).method(kScanMethodFeederDuplex).build();
  for (bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "spool file" : "rings");
    SetTotalMemoryOverride(disk ? 1024 * 1024 : 0);
    ASSERT_NO_FATAL_FAILURE(start_three_pass());
    const std::vector<std::vector<BYTE>> pages = scan_sheets(p, 7000);
    ASSERT_EQ(pages.size(), 2 * kThreePassSheets);
    const double xRate = static_cast<double>(ScannerPeer::scale().dwSrcPix) / kSide;
    auto near_wrap = [](DWORD v) { return v % 256 < 24 || v % 256 > 232; };
    for (DWORD k = 0; k < 2 * kThreePassSheets; ++k) {
      SCOPED_TRACE(k);
      const std::vector<BYTE>& image = pages[k];
      ASSERT_EQ(image.size(), size_t{kSide} * kSide * 3);
      const bool rear = (k & 1) != 0;
      int checked = 0;
      for (DWORD y = 0; y < kSide - 2; y += 3) {
        for (DWORD x = 0; x < kSide - 2; x += 3) {
          const DWORD X = static_cast<DWORD>(8 * x * xRate);
          const DWORD Y = 12 * y + 40 * (k / 2);
          if (near_wrap(X) || near_wrap(Y)) continue;
          const BYTE* px = &image[(size_t{y} * kSide + x) * 3];
          const int red = static_cast<int>(X % 256), green = static_cast<int>(Y % 256);
          EXPECT_NEAR(px[0], rear ? 255 - red : red, 6) << x << "," << y;
          EXPECT_NEAR(px[1], rear ? 255 - green : green, 6) << x << "," << y;
          ++checked;
        }
      }
      EXPECT_GT(checked, 400);
    }
    EXPECT_EQ(count_in(log_text(), "******* USE DISK ***********") != 0, disk);
    TerminateDriver();
    unit_.reset();
  }
}

// A rear page the application stops before its end: the next sheet's front
// page starts at its own first line, from the rings and from the spool file.
TEST_F(DriverFamilyThreePass, ARearReadInPartLeavesNothingToTheNextFront) {
  constexpr WORD kPixels = 200;
  constexpr WORD kLines = 400;
  for (const bool disk : {false, true}) {
    SCOPED_TRACE(disk ? "spool file" : "rings");
    SetTotalMemoryOverride(disk ? 4096 : 0);
    ASSERT_NO_FATAL_FAILURE(start_three_pass());
    ASSERT_TRUE(StartScanJob());
    ScanParam p =
        ScanParamBuilder().mode(kScanModeColor).area(kPixels, kLines, 300).method(kScanMethodFeederDuplex).build();
    p.byTotalPages = 2 * kThreePassSheets;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    EXPECT_TRUE(read_page(65536).image == pattern_sheet(0, kPixels, kLines));
    EXPECT_TRUE(StopScan());
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::vector<BYTE> part(120000);
    ReadScanEx2Param r{};
    r.dwSize = sizeof(r);
    r.pBuffer = part.data();
    r.dwRequest = static_cast<DWORD>(part.size());
    EXPECT_TRUE(ReadScanEx2(&r)) << gErrorCode;
    EXPECT_EQ(r.dwEffective, r.dwRequest);
    EXPECT_TRUE(StopScan());
    ASSERT_TRUE(StartScan()) << gErrorCode;
    const PageRead front = read_page(65536);
    EXPECT_TRUE(front.last_result) << front.error;
    EXPECT_TRUE(front.image == pattern_sheet(1, kPixels, kLines)) << front.image.size();
    EXPECT_TRUE(bounded(EndScanJob));
    EXPECT_EQ(count_in(log_text(), "******* USE DISK ***********") != 0, disk);
    TerminateDriver();
    unit_.reset();
  }
}

// What a three-pass job cannot serve is refused when it is asked for:
// both sides per read (the rear comes in a pass of its own) and compressed
// sides (the rear's lines cannot be turned); the same job read page by
// page, or compressed on the front only, is taken.
TEST_F(DriverFamilyThreePass, JobsItCannotServeAreRefusedAtTheParameters) {
  struct Case {
    const char* name;
    BYTE method;
    BYTE mode;
    WORD ext;
    BOOL accepted;
  } cases[] = {
      {"duplex, page by page", kScanMethodFeederDuplex, kScanModeColor, 0, TRUE},
      {"duplex, both sides per read", kScanMethodFeederDuplex, kScanModeColor, kExtScanValid | kExtScanBothSides,
       FALSE},
      {"duplex, compressed colour", kScanMethodFeederDuplex, kScanModeJpegColorFirst, 0, FALSE},
      {"duplex, compressed grey", kScanMethodFeederDuplex, kScanModeJpegGray, 0, FALSE},
      {"front, compressed colour", kScanMethodFeederFront, kScanModeJpegColorFirst, 0, TRUE},
  };
  ASSERT_NO_FATAL_FAILURE(start_three_pass());
  // No emulated unit offers the compressed modes: this one is said to.
  ScannerPeer::inquiry().YCbCrCapability |= 0x08;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanParam p = ScanParamBuilder().mode(c.mode).area(64, 48, 300).method(c.method).build();
    p.ExtScanParam = c.ext;
    gErrorCode = 0;
    EXPECT_EQ(SetScanParameter(&p), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(gErrorCode, kErrNotSupported);
    }
    EXPECT_TRUE(bounded(EndScanJob));
  }
}

}  // namespace
}  // namespace cmddriver::testing
