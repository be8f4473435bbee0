// CDovrin's page reader against a v30 unit: flatbed pages in colour, grey and
// line art equal the unit's page; a duplex feeder job's one line-interlaced
// stream splits into the sheets' sides, and a duplex job of a unit that
// scans the sides in separate passes is refused; a sheet's end with and without a
// count, a multifeed, the ring's wrap, the READ sizes of a wide page, the
// gamma tables the unit gets, a continuous job, and a cancel of a page whose
// device stopped answering.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_peer.h"
#include "dovrin_fixture.h"
#include "platform/byte_order.h"

namespace cmddriver::testing {
namespace {

using devsim::FramedUnit;

constexpr WORD kPixels = 64;
constexpr WORD kLines = 64;
constexpr DWORD kBpl = kPixels * 3;
constexpr uint16_t kFnImage = 0x1000;
constexpr uint16_t kFnScan = 0x001B;

ScanParam job(BYTE mode, BYTE method, WORD ext = 0) {
  ScanParam p = ScanParamBuilder().mode(mode).area(kPixels, kLines, 300).method(method).build();
  p.ExtScanParam = ext;
  return p;
}

// The pattern page in the unit's grey (the three samples' mean) and line art
// (black below 128, the first pixel in the high bit).
std::vector<BYTE> grey(const std::vector<BYTE>& rgb) {
  std::vector<BYTE> g(rgb.size() / 3);
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<BYTE>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
  return g;
}
std::vector<BYTE> line_art(const std::vector<BYTE>& rgb) {
  const std::vector<BYTE> g = grey(rgb);
  std::vector<BYTE> bits(g.size() / 8);
  for (size_t i = 0; i < g.size(); ++i) {
    if (g[i] < 128) bits[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
  }
  return bits;
}

// Reads the current page whole and stops it.
std::vector<BYTE> page() {
  const PageRead read = read_page(100000);
  EXPECT_TRUE(read.last_result) << read.error;
  EXPECT_TRUE(StopScan());
  return read.image;
}

std::vector<uint64_t> image_read_sizes(const FramedUnit& unit) {
  std::vector<uint64_t> sizes;
  for (const auto& t : unit.command_log()) {
    if (t.function == kFnImage) sizes.push_back(t.length);
  }
  return sizes;
}

class DriverFamilyDovrinPages : public DovrinTest {};

TEST_F(DriverFamilyDovrinPages, FlatbedPagesEqualTheUnitsPage) {
  const std::vector<BYTE> colour = pattern_sheet(0, kPixels, kLines);
  struct Case {
    BYTE mode;
    std::vector<BYTE> expected;
  } cases[] = {{kScanModeColor, colour}, {kScanModeGray, grey(colour)}, {kScanModeLineArt, line_art(colour)}};
  FramedUnit& unit = start_v30();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const PageRead read = scan_page(job(c.mode, kScanMethodFlatbed), 100000);
    EXPECT_TRUE(read.image == c.expected) << read.image.size();
  }
  // A halftone page: the unit scans grey (its window has no halftone) and
  // the host makes the pattern.
  const PageRead halftone =
      scan_page(ScanParamBuilder(job(kScanModeHalftone, kScanMethodFlatbed)).pattern(1).build(), 100000);
  EXPECT_EQ(halftone.image.size(), size_t{kPixels} * kLines / 8);
  EXPECT_EQ(platform::load_le16(&unit.window()[26]), 4);
}

TEST_F(DriverFamilyDovrinPages, A600By300ScanGivesTheLinesAskedFor) {
  // The unit sets its Y resolution apart: 600 x 600 is scanned at 600 x 300
  // and the host stretches the page to the application's lines.
  FramedUnit& unit = start_v30([](FramedUnit& u) { u.set_capability({0x23, 0x01}); });
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(kPixels, kLines, 600).build();
  p.ExtScanParam = 0x0020;
  const PageRead read = scan_page(p, 100000);
  EXPECT_EQ(read.image.size(), size_t{p.PixelNum} * p.LineNum * 3);
  EXPECT_EQ(platform::load_le16(&unit.window()[2]), 300);
}

TEST_F(DriverFamilyDovrinPages, ADuplexStreamSplitsIntoTheSheetsSides) {
  FramedUnit& unit = start_v30();
  unit.load_sheets(2, 0);
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kScanModeColor, kScanMethodFeederDuplex);
  p.byTotalPages = 4;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  for (DWORD sheet = 0; sheet < 2; ++sheet) {
    for (bool rear : {false, true}) {
      SCOPED_TRACE(std::to_string(sheet) + (rear ? " rear" : " front"));
      ASSERT_TRUE(StartScan()) << gErrorCode;
      EXPECT_TRUE(page() == pattern_sheet(sheet, kPixels, kLines, rear));
    }
  }
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(count(unit, kFnScan), 2u);
  // Both sides' lines in one stream of whole line pairs.
  for (uint64_t size : image_read_sizes(unit)) EXPECT_EQ(size, 2u * kBpl * kLines);
}

TEST_F(DriverFamilyDovrinPages, ADuplexJobScannedInSeparatePassesIsRefused) {
  // Without its duplex transfer mode the unit reports three-pass duplex; the
  // reader takes a duplex sheet only as one line-interlaced stream. The job
  // is refused before anything is scanned, and the unit still scans fronts.
  FramedUnit& unit = start_v30([](FramedUnit& u) { u.remove_device_info(34); });
  unit.load_sheets(2, 0);
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kScanModeColor, kScanMethodFeederDuplex);
  p.byTotalPages = 2;
  EXPECT_FALSE(SetScanParameter(&p));
  EXPECT_EQ(gErrorCode, kErrNotSupported);
  EXPECT_EQ(count(unit, kFnScan), 0u);
  p = job(kScanModeColor, kScanMethodFeederFront);
  p.byTotalPages = 1;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_TRUE(page() == pattern_sheet(0, kPixels, kLines));
  EXPECT_TRUE(bounded(EndScanJob));
}

TEST_F(DriverFamilyDovrinPages, TheDevicesEndOfPageAndMultifeedShapeThePage) {
  const std::vector<BYTE> sheet = pattern_sheet(0, kPixels, kLines);
  const std::vector<BYTE> short_sheet = pattern_sheet(0, kPixels, 40);
  struct Case {
    const char* name;
    uint32_t sheet_lines;
    const char* fault;
    WORD ext;
    BOOL first_read;             // the result of the page's first reporting read
    std::vector<BYTE> expected;  // the page read to its end (empty: the page failed)
    size_t size;                 // without `expected`: its size
    size_t kept;                 // the bytes the READ kept, and the raw dump holds
  } cases[] = {
      {"end of sheet with its count", 40, nullptr, 0, TRUE, short_sheet, 0, 40 * kBpl},
      {"end of page with count 0", kLines, "eop-zero at 1000", 0, TRUE, {}, 0, 0},
      {"multifeed", kLines, "status 2 at 1000", 0, FALSE, {}, 0, kLines * kBpl},
      {"multifeed, continue reading", kLines, "status 2 at 1000", kExtScanContinueOnMultifeed, FALSE, sheet, 0,
       kLines * kBpl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramedUnit& unit = start_v30();
    unit.load_sheets(1, c.sheet_lines);
    if (c.fault != nullptr) fault(unit, c.fault);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanModeColor, kScanMethodFeederFront, c.ext);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    PageRead read = read_page(100000);
    EXPECT_EQ(read.last_result, c.first_read);
    if (!c.expected.empty()) read_rest_after_report(read, 100000);
    if (!c.expected.empty()) {
      EXPECT_TRUE(read.image == c.expected) << read.image.size();
    } else if (c.first_read) {
      EXPECT_EQ(read.image.size(), c.size);
    } else {
      EXPECT_EQ(ScannerPeer::headers()[0].dwError, kErrMultifeed);
    }
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    // A feeder job of no page count becomes a one-page job: its dump is numbered.
    const auto dump =
        std::filesystem::path(g_pDebugLog->folder()) / ("RawImage" + std::to_string(gScanJobCount) + "_64x64_0.raw");
    EXPECT_EQ(std::filesystem::file_size(dump), c.kept);
    stop_units();
  }
}

// The block that carries a multifeed is the first one past it: none of its
// bytes count as the sheet's before the multifeed (on both sides of a duplex
// sheet), so the read that reaches the block's first byte reports it.
TEST_F(DriverFamilyDovrinPages, AMultifeedIsReportedBeforeTheBlockThatCarriesIt) {
  constexpr DWORD kRead = 4096;
  constexpr DWORD kFirstBlock = 1040400;  // the wide page's first READ (5100-byte lines)
  struct Case {
    const char* name;
    BYTE method;
    bool wide;  // the 5100 x 300 grey page of two READs, else 64 x 64 colour
    const char* fault;
    DWORD before;  // dwB4Multifeed of the page (of both sides in duplex)
  } cases[] = {
      {"first READ", kScanMethodFeederFront, false, "status 2 at 1000", 0},
      {"first READ, duplex", kScanMethodFeederDuplex, false, "status 2 at 1000", 0},
      {"second READ", kScanMethodFeederFront, true, "status 2 at 1000 nth 2", kFirstBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramedUnit& unit = start_v30([&](FramedUnit& u) {
      // A grey bound of 4 takes the wide page's lines unpadded.
      if (c.wide) {
        ASSERT_TRUE(u.set_device_info(12, 4, std::vector<uint64_t>{4}));
      }
    });
    unit.load_sheets(1, 0);
    fault(unit, c.fault);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = c.wide ? ScanParamBuilder().mode(kScanModeGray).area(2550, 150, 600).method(c.method).build()
                         : job(kScanModeColor, c.method);
    p.byTotalPages = c.method == kScanMethodFeederDuplex ? 2 : 1;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    DWORD last = 0;  // the bytes of the read that reported
    const PageRead read = read_page(kRead, [&](const ReadScanEx2Param& r) { last = r.dwEffective; });
    EXPECT_FALSE(read.last_result);
    EXPECT_EQ(read.error, kErrMultifeed);
    const size_t handed_before = read.image.size() - last;
    EXPECT_LE(handed_before, c.before);
    EXPECT_GE(read.image.size(), c.before);
    EXPECT_EQ(ScannerPeer::headers()[0].dwB4Multifeed[THREADID_DATAIN], c.before);
    if (c.method == kScanMethodFeederDuplex) {
      EXPECT_EQ(ScannerPeer::headers()[1].dwB4Multifeed[THREADID_DATAIN], c.before);
    }
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    stop_units();
  }
}

// A READ that fails after a short data phase, or that ends the page, hands
// out only the bytes its data phase brought: never a count or bytes an
// earlier job left behind (the earlier job reads a sheet of the same length,
// or, before the flatbed page, ends its sheet at 20 lines).
TEST_F(DriverFamilyDovrinPages, AFailedReadKeepsOnlyWhatItsDataPhaseBrought) {
  constexpr DWORD kWidePixels = 5100;  // the 5100 x 300 grey page of two READs
  constexpr DWORD kWideLines = 300;
  struct Case {
    const char* name;
    bool wide;
    BYTE method;           // of the faulted page (the earlier one is fed)
    uint32_t sheet_lines;  // of every sheet (0: the window's)
    const char* fault;
    DWORD error;  // of the page's last read (0: the page ends well)
    DWORD lines;  // the lines handed out
  } cases[] = {
      {"multifeed, short data phase", false, kScanMethodFeederFront, 32, "status 2 at 1000", kErrMultifeed, 32},
      {"multifeed, no data phase", false, kScanMethodFeederFront, 32, "bare-status 2 at 1000", kErrMultifeed, 0},
      {"multifeed in the data status", false, kScanMethodFeederFront, 32, "data-status 2 at 1000", kErrMultifeed, 32},
      {"page end in the data status", false, kScanMethodFlatbed, 20, "data-status 3 at 1000", 0, kLines},
      {"page end without data after a good READ", true, kScanMethodFeederFront, 0, "eop-zero at 1000 nth 2", 0,
       1040400 / kWidePixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramedUnit& unit = start_v30([&](FramedUnit& u) {
      // A grey bound of 4 takes the wide page's lines unpadded.
      if (c.wide) {
        ASSERT_TRUE(u.set_device_info(12, 4, std::vector<uint64_t>{4}));
      }
    });
    auto params = [&](BYTE method) {
      ScanParam p = c.wide ? ScanParamBuilder().mode(kScanModeGray).area(2550, 150, 600).method(method).build()
                           : job(kScanModeColor, method);
      p.byTotalPages = method == kScanMethodFlatbed ? 0 : 1;
      return p;
    };
    unit.load_sheets(2, c.sheet_lines);
    ASSERT_TRUE(StartScanJob());
    ScanParam earlier = params(kScanMethodFeederFront);
    ASSERT_TRUE(SetScanParameter(&earlier)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    page();
    ASSERT_TRUE(bounded(EndScanJob));

    fault(unit, c.fault);
    ASSERT_TRUE(StartScanJob());
    ScanParam p = params(c.method);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    const PageRead read = read_page(1 << 20);
    EXPECT_EQ(read.last_result, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(read.error, c.error);
      EXPECT_EQ(ScannerPeer::headers()[0].dwError, c.error);
    }
    // The flatbed shows the pattern as the first sheet; the faulted sheet is
    // the second.
    const DWORD sheet = c.method == kScanMethodFlatbed ? 0 : 1;
    const std::vector<BYTE> colour =
        c.wide ? pattern_sheet(sheet, kWidePixels, kWideLines, false, 600) : pattern_sheet(sheet, kPixels, kLines);
    std::vector<BYTE> expected = c.wide ? grey(colour) : colour;
    expected.resize(expected.size() / (c.wide ? kWideLines : kLines) * c.lines);
    EXPECT_EQ(read.image.size(), expected.size());
    EXPECT_TRUE(read.image == expected);
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    stop_units();
  }
}

// A block that ends short with either good data status is not a whole
// block: the page fails rather than keep the buffer's older bytes as image.
TEST_F(DriverFamilyDovrinPages, AShortImageBlockWithAGoodStatusFailsThePage) {
  for (const char* shortened : {"short", "short-clear"}) {
    SCOPED_TRACE(shortened);
    FramedUnit& unit = start_v30();
    fault(unit, std::string(shortened) + " 100 at 1000");
    ASSERT_TRUE(StartScanJob());
    ScanParam p = job(kScanModeColor, kScanMethodFlatbed);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    const PageRead read = read_page(100000);
    EXPECT_FALSE(read.last_result);
    EXPECT_EQ(ScannerPeer::headers()[0].dwError, kErrNoDevice);
    StopScan();
    EXPECT_TRUE(bounded(EndScanJob));
    stop_units();
  }
}

TEST_F(DriverFamilyDovrinPages, TheRingIndexWrapsAfterItsLastEntry) {
  struct Wrap {
    BYTE method;
    LONG index;
  } wraps[] = {{kScanMethodFeederFront, 63}, {kScanMethodFeederDuplex, 62}};
  FramedUnit& unit = start_v30();
  for (const Wrap& w : wraps) {
    SCOPED_TRACE(w.index);
    unit.load_sheets(1, 0);
    expect_ring_wrap(job(kScanModeColor, w.method), w.index, kLines * kBpl);
  }
}

TEST_F(DriverFamilyDovrinPages, ReadsAreWholeLinePairsOfAtMostOneMebibyte) {
  // 5100 grey pixels a line at 600 dpi (a grey bound of 4 takes them
  // unpadded), 300 lines.
  FramedUnit& unit = start_v30([](FramedUnit& u) { ASSERT_TRUE(u.set_device_info(12, 4, std::vector<uint64_t>{4})); });
  ScanParam p = ScanParamBuilder().mode(kScanModeGray).area(2550, 150, 600).build();
  const PageRead read = scan_page(p, 1 << 20);
  EXPECT_EQ(read.image.size(), size_t{5100} * 300);
  EXPECT_EQ(image_read_sizes(unit), (std::vector<uint64_t>{1040400, 5100 * 300 - 1040400}));
}

TEST_F(DriverFamilyDovrinPages, TheUnitGetsItsGammaTablesLittleEndian) {
  FramedUnit& unit = start_v30();
  auto entries = [&](uint16_t channel) {
    const std::vector<BYTE> table = unit.gamma(channel);
    std::vector<unsigned> values;
    for (size_t i = 0; i + 1 < table.size(); i += 2) values.push_back(platform::load_le16(&table[i]));
    return values;
  };
  std::vector<unsigned> identity(256);
  std::vector<unsigned> inverted(256);
  std::vector<BYTE> table(256);
  for (unsigned v = 0; v < 256; ++v) {
    identity[v] = v;
    inverted[v] = 255 - v;
    table[v] = static_cast<BYTE>(255 - v);
  }
  // A job without tables of its own sends the identity.
  scan_page(job(kScanModeColor, kScanMethodFlatbed), 100000);
  for (uint16_t c = 1; c <= 3; ++c) EXPECT_EQ(entries(c), identity) << c;

  // Colour 0 is every channel; a rear colour changes nothing the unit gets.
  ASSERT_TRUE(StartScanJob());
  ASSERT_TRUE(SetGammaTable(table.data(), 0, 256)) << gErrorCode;
  std::vector<BYTE> other(256, 7);
  ASSERT_TRUE(SetGammaTable(other.data(), 17, 256)) << gErrorCode;
  scan_page(job(kScanModeColor, kScanMethodFlatbed), 100000);
  for (uint16_t c = 1; c <= 3; ++c) EXPECT_EQ(entries(c), inverted) << c;
}

TEST_F(DriverFamilyDovrinPages, AContinuousJobEndsAsNotSupported) {
  FramedUnit& unit = start_v30();
  unit.load_sheets(3, 0);
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kScanModeColor, kScanMethodFeederFront, kExtScanValid | kExtScanContinuous);
  p.byTotalPages = 3;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  if (StartScan()) {
    const PageRead read = read_page(100000);
    EXPECT_FALSE(read.last_result);
    EXPECT_EQ(read.error, kErrNotSupported);
  } else {
    EXPECT_EQ(gErrorCode, kErrNotSupported);
  }
  bounded(StopScan);
  EXPECT_TRUE(bounded(EndScanJob));
}

TEST_F(DriverFamilyDovrinPages, CancelEndsAPageWhoseDeviceStoppedAnswering) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  FramedUnit& unit = start_v30();
  unit.load_sheets(2, 0);
  fault(unit, "stall at 1000");
  ASSERT_TRUE(StartScanJob());
  ScanParam p = job(kScanModeColor, kScanMethodFeederFront);
  p.byTotalPages = 2;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  auto reader = std::async(std::launch::async, [] { return read_until_empty(8192); });
  auto stalled = [&] {
    const auto log = unit.command_log();
    return std::any_of(log.begin(), log.end(), [](const auto& t) { return !t.fault.empty(); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stalled() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(stalled());
  EXPECT_TRUE(bounded(DoCancel));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(reader.get().image.empty());
  bounded(StopScan);
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_EQ(ScannerPeer::headers(), nullptr);

  // The unit scans the next page.
  unit.load_sheets(1, 0);
  ASSERT_TRUE(StartScanJob());
  ScanParam again = job(kScanModeColor, kScanMethodFeederFront);
  ASSERT_TRUE(SetScanParameter(&again)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  EXPECT_TRUE(page() == pattern_sheet(0, kPixels, kLines));
  EXPECT_TRUE(bounded(EndScanJob));
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

}  // namespace
}  // namespace cmddriver::testing
