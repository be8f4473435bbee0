// CBrantel against the engine model's unit: the capped flatbed window and
// the ability records that give its length, the feeder overscan's tunings in
// the page's pre-scan sequence, and the padding of a flatbed page the cap
// shortened (only up to the page's size, never between lines, never after a
// cancel, never after a page the unit ended early).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/variants.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

class DriverFamilyBrantel : public VariantTest {
 protected:
  void start_brantel(std::optional<devsim::Mk900Options> options = devsim::mk900_unit_options("brantel")) {
    ASSERT_TRUE(options);
    start_selected(std::move(*options));
    ASSERT_TRUE(model().set_paper_loaded(true));
  }
  // The SET WINDOW of the job: length (1/300 inch) and line count.
  std::pair<DWORD, DWORD> window() {
    for (const auto& r : commands()) {
      if (r.opcode() == SCSI_SET_WINDOW && r.data_out.size() >= 8 + 49) {
        return {load_be(r.data_out.data() + 8 + 18, 4) / 4, load_be(r.data_out.data() + 8 + 47, 2)};
      }
    }
    ADD_FAILURE() << "no SET WINDOW";
    return {};
  }
  // The second values of the page's two tuning SENDs (0x96, then 0x95).
  std::vector<DWORD> tuning_seconds() {
    std::vector<DWORD> values;
    for (const auto& r : commands()) {
      if ((is_command(r, SCSI_SEND10, kDataTypeTuningFirst) || is_command(r, SCSI_SEND10, kDataTypeTuningSecond)) &&
          r.data_out.size() == 4) {
        values.push_back(load_be(r.data_out.data() + 2, 2));
      }
    }
    return values;
  }
};

TEST_F(DriverFamilyBrantel, FlatbedLengthIsCappedOnACopy) {
  start_brantel();
  struct Case {
    const char* name;
    ScanParam param;
    DWORD length, lines;  // of the window the device got
  } cases[] = {
      {"at the cap", ScanParamBuilder().mode(kScanModeLineArt).area(16, 3484, 600).build(), 3484, 6968},
      {"one above", ScanParamBuilder().mode(kScanModeLineArt).area(16, 3485, 600).build(), 3484, 6968},
      {"no YRes", ScanParamBuilder().mode(kScanModeLineArt).area(16, 3600, 300).resolution(300, 0).build(), 3484, 3484},
      {"feeder", ScanParamBuilder().mode(kScanModeLineArt).area(16, 4000, 300).method(kScanMethodFeederFront).build(),
       4000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model().clear_log();
    ASSERT_TRUE(StartScanJob());
    ScanParam p = c.param;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    EXPECT_EQ(std::memcmp(&p, &c.param, sizeof(p)), 0) << "the caller's record changed";
    scan_page(p, 1 << 20);
    EXPECT_EQ(window(), std::make_pair(c.length, c.lines));
  }
}

TEST_F(DriverFamilyBrantel, AbilityRecordsOfferTheFlatbedLengthTheClassScans) {
  // The records are the core's but for the flatbed length: the cap, or the
  // unit's own length when that is shorter.
  auto unit = devsim::mk900_unit_options("brantel");
  ASSERT_TRUE(unit.has_value());
  devsim::Mk900Options shorter = *unit;
  shorter.profile.inquiry[83] = 3000 >> 8;  // FlatbedMaxLength, big-endian
  shorter.profile.inquiry[84] = 3000 & 0xFF;
  const struct Case {
    const char* name;
    devsim::Mk900Options unit;
    WORD length;
  } cases[] = {{"the unit's bed is longer", *unit, CBrantel::kMaxFlatbedLength},
               {"the unit's bed is shorter", shorter, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_brantel(c.unit);
    CScanner& scanner = ScannerPeer::scanner();
    ScannerAbility expected{};
    ASSERT_TRUE(scanner.CScanner::Get_Scanner_Ability(&expected, 0));
    expected.FlatbedMaxLength = c.length;
    ScannerAbility got{};
    ASSERT_TRUE(GetScannerAbility(&got)) << gErrorCode;
    EXPECT_EQ(got.FlatbedMaxLength, c.length);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof(got)), 0);
    ASSERT_TRUE(GetLogicalScannerAbility(&got, 1)) << gErrorCode;
    EXPECT_EQ(got.FlatbedMaxLength, c.length);

    ScannerAbilityEx expected_ex{};
    ASSERT_TRUE(scanner.CScanner::Get_Scanner_AbilityEx(&expected_ex, 0));
    expected_ex.FlatbedMaxLength = c.length;
    ScannerAbilityEx got_ex{};
    ASSERT_TRUE(GetScannerAbilityEx(&got_ex)) << gErrorCode;
    EXPECT_EQ(got_ex.FlatbedMaxLength, c.length);
    EXPECT_EQ(std::memcmp(&got_ex, &expected_ex, sizeof(got_ex)), 0);
    ASSERT_TRUE(GetLogicalScannerAbilityEx(&got_ex, 1)) << gErrorCode;
    EXPECT_EQ(got_ex.FlatbedMaxLength, c.length);
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

TEST_F(DriverFamilyBrantel, FeederOverscanReachesTheDeviceOnlyWhenAsked) {
  // Width 2600 over a feeder maximum of 2550 at 600 dpi optical: 50 lines.
  // (1300 pixels at 150 dpi need no padding to the pixel bound, which would
  // narrow the device's window to the feeder's maximum.)
  auto unit = devsim::mk900_unit_options("brantel");
  ASSERT_TRUE(unit.has_value());
  devsim::Mk900Options without = *unit;
  without.profile.inquiry[128] &= ~0x10;
  const std::optional<devsim::Mk900Options> no_ability = without;
  struct Case {
    const char* name;
    std::optional<devsim::Mk900Options> unit;
    WORD width;
    WORD queued;  // lines the caller queues for portion 2 first
    std::vector<DWORD> sent;
  } cases[] = {
      {"wider than the feeder", unit, 2600, 0, {50, 50}},
      {"as wide as the feeder", unit, 2550, 0, {0, 0}},
      {"no overscan ability", no_ability, 2600, 0, {0, 0}},
      {"lines already queued", unit, 2600, 7, {7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_brantel(c.unit);
    ASSERT_TRUE(StartScanJob());
    const ScanParam p =
        ScanParamBuilder().mode(kScanModeGray).area(c.width, 40, 150).method(kScanMethodFeederFront).build();
    scan_page(p, 1 << 20, [&] {
      if (c.queued != 0) {
        EXPECT_TRUE(TuneScanLength(1, c.queued, 2));
      }
    });
    EXPECT_EQ(tuning_seconds(), c.sent);
    TerminateDriver();
    unit_.reset();
    reset_driver_state();
  }
}

// Whether `pad` is the grey padding: runs of 2 (rarely 3) ascending bytes
// from 17 (rarely 18), the last run cut short.
bool grey_padding(const std::vector<BYTE>& pad) {
  for (size_t i = 0; i < pad.size();) {
    if (pad[i] != 17 && pad[i] != 18) return false;
    size_t run = 1;
    while (i + run < pad.size() && run < 3 && pad[i + run] == pad[i] + run) ++run;
    if (run < 2 && i + run < pad.size()) return false;
    i += run;
  }
  return !pad.empty();
}

bool all_bytes(const std::vector<BYTE>& pad, BYTE value) {
  return std::all_of(pad.begin(), pad.end(), [&](BYTE b) { return b == value; });
}

TEST_F(DriverFamilyBrantel, APageTheUnitEndsEarlyEndsWhereItsLinesStop) {
  // The unit ends the page after 20 lines: the read that brings the last of
  // them (not a whole number of reads) ends the page, and no filler follows
  // them, in every mode, on the feeder, and on a flatbed page longer than
  // the cap (which comes at its asked size only when the unit scans all of
  // the capped length).
  start_brantel();
  ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
  constexpr DWORD kPixels = 64, kCameLines = 20;
  const struct Case {
    BYTE mode;
    BYTE method;
    WORD length;  // 1/300 inch, lines at 300 dpi
  } cases[] = {
      {kScanModeGray, kScanMethodFlatbed, 30},     {kScanModeLineArt, kScanMethodFlatbed, 30},
      {kScanModeHalftone, kScanMethodFlatbed, 30}, {kScanModeColor, kScanMethodFlatbed, 30},
      {kScanModeGray, kScanMethodFeederFront, 30}, {kScanModeColor, kScanMethodFlatbed, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.method) + " " + std::to_string(c.length));
    std::string error;
    auto fault = devsim::parse_fault("short " + std::to_string(kCameLines), error);
    ASSERT_TRUE(fault) << error;
    model().add_fault(*fault);
    ASSERT_TRUE(StartScanJob());
    const ScanParam p =
        ScanParamBuilder().mode(c.mode).pattern(1).area(kPixels, c.length, 300).method(c.method).build();
    const DWORD line = bytes_per_line(p);
    const PageRead read = scan_page(p, line * 17 + line / 2);
    EXPECT_TRUE(read.last_status & 0x02) << int(read.last_status);
    ASSERT_EQ(read.image.size(), kCameLines * line);
    if (c.mode == kScanModeColor) {
      EXPECT_TRUE(read.image == pattern_sheet(0, kPixels, kCameLines));
    }
  }
}

TEST_F(DriverFamilyBrantel, AFlatbedPageLongerThanTheCapComesAtItsAskedSize) {
  // 12 inches at 150 dpi asked (1800 lines): the unit scans the capped
  // 3484/300 inch (1742 lines), and the read that ends the page brings the
  // filler up to the lines the caller asked for.
  start_brantel();
  ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
  constexpr DWORD kPixels = 64, kAsked = 1800, kScanned = 1742;
  const ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(2 * kPixels, 2 * kAsked, 150).build();
  ASSERT_EQ(line_count(p), kAsked);
  const DWORD line = bytes_per_line(p);
  // Reads of 100 lines leave room for the 58 lines of filler in the read
  // that ends the scanned lines; reads of 70 lines leave 8, and the rest
  // comes with the next read.
  for (const DWORD lines : {100u, 70u}) {
    SCOPED_TRACE(lines);
    ASSERT_TRUE(StartScanJob());
    const PageRead read = scan_page(p, lines * line);
    EXPECT_TRUE(read.last_status & 0x02);
    ASSERT_EQ(read.image.size(), size_t{kAsked} * line);
    const std::vector<BYTE> scanned(read.image.begin(), read.image.begin() + kScanned * line);
    EXPECT_TRUE(scanned == pattern_sheet(0, kPixels, kScanned, false, 150));
    EXPECT_TRUE(all_bytes({read.image.begin() + kScanned * line, read.image.end()}, 0x0B));
  }
}

TEST_F(DriverFamilyBrantel, AnUnalignedPageComesWholeWithoutFiller) {
  // 1275 colour pixels at 150 dpi: the unit scans a wider line and the read
  // hands out whole lines of 3825 bytes, fewer than a 65536-byte request.
  start_brantel();
  ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
  constexpr DWORD kPixels = 1275, kLines = 60;
  const std::vector<BYTE> unit_page = pattern_sheet(0, kPixels, kLines, false, 150);
  for (const DWORD chunk : {65536u, 17u * 3 * kPixels}) {
    SCOPED_TRACE(chunk);
    ASSERT_TRUE(StartScanJob());
    const ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(2 * kPixels, 2 * kLines, 150).build();
    ASSERT_EQ(p.PixelNum, kPixels);
    const PageRead read = scan_page(p, chunk);
    EXPECT_EQ(read.image.size(), unit_page.size());
    EXPECT_TRUE(read.image == unit_page);
  }
}

TEST_F(DriverFamilyBrantel, ReadsAfterACancelGetNoFiller) {
  start_brantel();
  ASSERT_TRUE(model().set_page(devsim::PageKind::pattern));
  constexpr DWORD kPixels = 1275, kLines = 60;
  const std::vector<BYTE> unit_page = pattern_sheet(0, kPixels, kLines, false, 150);
  ASSERT_TRUE(StartScanJob());
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(2 * kPixels, 2 * kLines, 150).build();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  std::vector<BYTE> buffer(65536);
  std::vector<BYTE> image;
  ReadScanEx2Param r{};
  r.dwSize = sizeof(r);
  r.pBuffer = buffer.data();
  r.dwRequest = static_cast<DWORD>(buffer.size());
  ReadScanEx2(&r);
  image.insert(image.end(), buffer.begin(), buffer.begin() + r.dwEffective);
  EXPECT_TRUE(bounded(DoCancel));
  // The reads after the cancel return what the core has (nothing, in the
  // end), never a full buffer of filler.
  int reads = 0;
  do {
    r.dwEffective = 0;
    ReadScanEx2(&r);
    image.insert(image.end(), buffer.begin(), buffer.begin() + r.dwEffective);
  } while (r.dwEffective != 0 && ++reads < 20);
  EXPECT_EQ(r.dwEffective, 0u);
  ASSERT_LE(image.size(), unit_page.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), unit_page.begin()));
  bounded(StopScan);
  EXPECT_TRUE(bounded(EndScanJob));
}

TEST(DriverFamilyBrantelPadding, EachModeHasItsFiller) {
  const struct Case {
    BYTE mode;
    bool (*padding)(const std::vector<BYTE>&);
  } cases[] = {
      {kScanModeGray, grey_padding},
      {kScanModeLineArt, [](const std::vector<BYTE>& pad) { return all_bytes(pad, 0); }},
      {kScanModeHalftone, [](const std::vector<BYTE>& pad) { return all_bytes(pad, 0); }},
      {kScanModeColor, [](const std::vector<BYTE>& pad) { return all_bytes(pad, 0x0B); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    std::vector<BYTE> pad(1000);
    CBrantel::GeneratePadding(pad.data(), static_cast<DWORD>(pad.size()), c.mode);
    EXPECT_TRUE(c.padding(pad));
  }
  // Grey runs start from 17, seldom from 18.
  std::vector<BYTE> pad(1000);
  CBrantel::GeneratePadding(pad.data(), static_cast<DWORD>(pad.size()), kScanModeGray);
  EXPECT_GT(std::count(pad.begin(), pad.end(), 17), 400);
}

}  // namespace
}  // namespace cmddriver::testing
