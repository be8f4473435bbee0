// Three-pass duplex through the C API: a unit that scans each sheet's rear
// side in a pass of its own, with the sheet turned over (its last line
// first). Each rear page the application reads is its sheet's rear side
// top-down, from the rings and from the spool file, in requests of whole
// lines and of parts of lines, with padded lines, in a continuous scan
// and in a job the host resizes.
#include <algorithm>
#include <future>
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
  // A colour page of three image READs a side.
  static ScanParam long_page() {
    return ScanParamBuilder()
        .mode(kScanModeColor)
        .area(kLongPixels, kLongLines, 300)
        .method(kScanMethodFeederDuplex)
        .build();
  }
  // Injects `text` (the emulator's control form) into the unit.
  void inject(const char* text) {
    std::string error;
    const std::optional<devsim::Fault> fault = devsim::parse_fault(text, error);
    ASSERT_TRUE(fault) << error;
    model().add_fault(*fault);
  }
  static constexpr WORD kLongPixels = 600;
  static constexpr WORD kLongLines = 300;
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

TEST_F(DriverFamilyThreePass, TheRearPageFailsAtOnceWhenTheFrontPassEndedTheReading) {
  // A multifeed on the front pass (its second READ) ends the unit's page,
  // and with it the job's reading, whether or not the job reads on after a
  // multifeed. The caller reads the front on after the report and stops
  // it; the rear page that follows fails at once with the multifeed,
  // instead of being waited for without end. Reading on, the data-in thread
  // sends the front pass's next READ, which the unit fails, and may leave
  // that error in the driver-wide code after the read reported the
  // multifeed: the page's own error is the one the status reports.
  struct Case {
    const char* name;
    WORD ext;
    bool disk;
  } cases[] = {
      {"multifeed ends the page, rings", 0, false},
      {"multifeed ends the page, spool file", 0, true},
      {"reading goes on after a multifeed, rings", kExtScanContinueOnMultifeed, false},
      {"reading goes on after a multifeed, spool file", kExtScanContinueOnMultifeed, true},
      {"valid bits and reading on, rings", kExtScanValid | kExtScanContinueOnMultifeed, false},
      {"valid bits and reading on, spool file", kExtScanValid | kExtScanContinueOnMultifeed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTotalMemoryOverride(c.disk ? 1024 * 1024 : 0);
    ASSERT_NO_FATAL_FAILURE(start_three_pass());
    ASSERT_NO_FATAL_FAILURE(inject("sense 3 80 05 at 28:00 nth 2"));
    ScanParam p = long_page();
    p.ExtScanParam = c.ext;
    p.byTotalPages = 2 * kThreePassSheets;
    ASSERT_TRUE(StartScanJob());
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    PageRead front = read_page(65536);
    EXPECT_FALSE(front.last_result);
    DWORD pageError = 0;
    EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, &pageError));
    EXPECT_EQ(pageError, kErrMultifeed);
    read_rest_after_report(front, 65536);
    EXPECT_TRUE(StopScan());
    EXPECT_FALSE(bounded(StartScan));
    EXPECT_EQ(gErrorCode, kErrMultifeed);
    EXPECT_TRUE(bounded(EndScanJob));
    TerminateDriver();
    unit_.reset();
  }
}

TEST_F(DriverFamilyThreePass, ACancelEndsTheWaitForTheRearPage) {
  // The rear pass stalls in its first READ while StartScan waits for the
  // page; a cancel from another thread ends that wait.
  ASSERT_NO_FATAL_FAILURE(start_three_pass());
  model().add_fault(image_read_stall(4));
  ScanParam p = long_page();
  p.byTotalPages = 2 * kThreePassSheets;
  ASSERT_TRUE(StartScanJob());
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead front = read_page(65536);
  EXPECT_TRUE(front.last_result) << front.error;
  EXPECT_TRUE(front.image == pattern_sheet(0, kLongPixels, kLongLines));
  EXPECT_TRUE(StopScan());
  std::future<BOOL> rear = std::async(std::launch::async, [] { return bounded(StartScan); });
  ASSERT_TRUE(await_fault());
  DoCancel();
  EXPECT_FALSE(rear.get());
  EXPECT_TRUE(bounded(EndScanJob));
}

TEST_F(DriverFamilyThreePass, AJobCutBeforeItsRearPassLeavesTheNextJobInStep) {
  // The unit holds each sheet, turned over, for its rear pass. A job that
  // ends inside a front pass (a device error, a cancel) or between the two
  // passes (a cancel) takes that sheet off the unit: the next job starts
  // with the tray's next sheet, and its pages are that sheet's front and
  // rear.
  enum class Cut { error, cancel, cancelBetweenPasses };
  struct Case {
    const char* name;
    Cut cut;
  } cases[] = {{"a device error", Cut::error},
               {"a cancel", Cut::cancel},
               {"a cancel between the passes", Cut::cancelBetweenPasses}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_three_pass());
    ASSERT_TRUE(model().load_sheets(kThreePassSheets + 1, 0));
    if (c.cut == Cut::cancel) model().add_fault(image_read_stall(2));
    if (c.cut == Cut::error) {
      ASSERT_NO_FATAL_FAILURE(inject("sense 3 80 09 at 28:00 nth 2"));
    }
    ScanParam p = long_page();
    p.byTotalPages = 2 * kThreePassSheets;
    ASSERT_TRUE(StartScanJob());
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    if (c.cut == Cut::cancel) {
      ASSERT_TRUE(await_fault());
      DoCancel();
      read_until_empty(65536);
    } else {
      const PageRead front = read_page(65536);
      EXPECT_EQ(front.last_result, c.cut == Cut::error ? FALSE : TRUE);
      if (c.cut == Cut::error) {
        EXPECT_EQ(front.error, 2025u);
      }
    }
    // A cancelled page has no error of its own; a failed one fails.
    EXPECT_EQ(bounded(StopScan), c.cut == Cut::error ? FALSE : TRUE);
    if (c.cut == Cut::cancelBetweenPasses) DoCancel();
    EXPECT_TRUE(bounded(EndScanJob));
    model().clear_faults();

    const std::vector<std::vector<BYTE>> pages = scan_sheets(long_page(), 65536);
    ASSERT_EQ(pages.size(), 2 * kThreePassSheets);
    for (DWORD sheet = 0; sheet < kThreePassSheets; ++sheet) {
      SCOPED_TRACE(sheet);
      EXPECT_TRUE(pages[2 * sheet] == pattern_sheet(sheet + 1, kLongPixels, kLongLines));
      EXPECT_TRUE(pages[2 * sheet + 1] == pattern_sheet(sheet + 1, kLongPixels, kLongLines, true));
    }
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

// A multifeed in a sheet's rear pass ends the job's reading, and the
// rear's stop ends the job; the caller goes on page by page: the rear that
// failed holds the lines of the pass up to the multifeed's block, and each
// page after it is its own sheet's side, from the rings and from the spool
// file.
TEST_F(DriverFamilyThreePass, PagesStayInStepAfterARearMultifeed) {
  constexpr DWORD kSheets = 3;
  constexpr DWORD kBpl = DWORD{kLongPixels} * 3;
  for (const bool disk : {false, true}) {
    for (const DWORD chunk : {777u, 1000000u}) {
      SCOPED_TRACE(std::string(disk ? "spool file" : "rings") + ", reads of " + std::to_string(chunk));
      SetTotalMemoryOverride(disk ? 1024 * 1024 : 0);
      ASSERT_NO_FATAL_FAILURE(start_three_pass());
      ASSERT_TRUE(model().load_sheets(kSheets, 0));
      // The rear pass's second READ (each pass takes three).
      ASSERT_NO_FATAL_FAILURE(inject("sense 3 80 05 at 28:00 nth 5 data"));
      ScanParam p = long_page();
      p.ExtScanParam = kExtScanValid;
      ASSERT_TRUE(StartScanJob());
      ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
      for (DWORD page = 0; page < 2 * kSheets; ++page) {
        SCOPED_TRACE(page);
        const DWORD sheet = page / 2;
        const bool rear = (page & 1) != 0;
        ASSERT_TRUE(bounded(StartScan)) << gErrorCode;
        PageRead read = read_page(chunk);
        const std::vector<BYTE> side = pattern_sheet(sheet, kLongPixels, kLongLines, rear);
        if (page == 1) {
          EXPECT_FALSE(read.last_result);
          EXPECT_EQ(read.error, kErrMultifeed);
          read_rest_after_report(read, chunk);
          // The pass's first two READs: the rear side's lower lines.
          ASSERT_EQ(read.image.size() % kBpl, 0u);
          ASSERT_LT(read.image.size(), side.size());
          EXPECT_TRUE(std::equal(read.image.begin(), read.image.end(), side.end() - read.image.size()));
        } else {
          EXPECT_TRUE(read.last_result) << read.error;
          EXPECT_TRUE(read.image == side) << read.image.size() << " bytes";
        }
        EXPECT_TRUE(bounded(StopScan));
      }
      EXPECT_TRUE(bounded(EndScanJob));
      EXPECT_EQ(count_in(log_text(), "******* USE DISK ***********") != 0, disk);
      TerminateDriver();
      unit_.reset();
    }
  }
}

}  // namespace
}  // namespace cmddriver::testing
