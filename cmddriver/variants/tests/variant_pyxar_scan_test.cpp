// CPyxar through the C API against an x40 unit: flatbed pages, the device
// READs of a page, the unit release of a cancelled page, the gamma tables
// sent with a job and a continuous feeder job the class cannot read.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "cmddriver/byte_order.h"
#include "cmddriver/inquiry_data.h"

#include "cmddriver/data_types.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/variants.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

// Every test here starts with an x40 unit running.
class DriverFamilyPyxar : public PyxarTest {
 protected:
  void SetUp() override {
    PyxarTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_x40());
  }
};

// The green samples of the pattern page's window (the grey of filter 2).
std::vector<BYTE> green(DWORD pixels, DWORD lines) {
  // Every third byte from offset 1 of the RGB pattern, so sample i is rgb[3 * i + 1].
  const std::vector<BYTE> rgb = pattern_sheet(0, pixels, lines);
  std::vector<BYTE> grey(rgb.size() / 3);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i + 1];
  return grey;
}

// Line art of those samples at the threshold 128, set bits black.
std::vector<BYTE> line_art(DWORD pixels, DWORD lines) {
  const std::vector<BYTE> grey = green(pixels, lines);
  std::vector<BYTE> bits(grey.size() / 8);
  for (size_t i = 0; i < grey.size(); ++i) {
    // Bits are packed from the most significant bit: sample 9 sets 0x40 in byte 1; 320 * 200
    // samples divide by 8 exactly.
    if (grey[i] < 128) bits[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
  }
  return bits;
}

// Each mode must give exactly the unit's page: colour as RGB, grey and line art from the green
// samples.
TEST_F(DriverFamilyPyxar, FlatbedPagesAreTheUnitsPage) {
  struct Case {
    BYTE mode;
    std::vector<BYTE> page;
  } cases[] = {
      {kScanModeColor, pattern_sheet(0, 320, 200)},
      {kScanModeGray, green(320, 200)},
      {kScanModeLineArt, line_art(320, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    ScanParam p = ScanParamBuilder().mode(c.mode).area(320, 200, 300).build();
    // Filter 2 chooses green for grey and line art.
    p.ColorFilter = 2;
    ASSERT_TRUE(StartScanJob());
    model().clear_log();
    const PageRead page = scan_page(p, 1 << 20);
    EXPECT_TRUE(page.image == c.page);
    // The device READs carry 50 lines each.
    const auto reads = sent(SCSI_READ10, kDataTypeImage);
    ASSERT_FALSE(reads.empty());
    // PixelNum * BitsPerPixel / 8; for example, 320 pixels at 24 bits give 960 bytes, so 48000 per
    // READ.
    const DWORD bytes_per_line = DWORD{p.PixelNum} * p.BitsPerPixel / 8;
    EXPECT_EQ(load_be(&reads[0].cdb[6], 4), 50 * bytes_per_line);
  }
  // The block size is 50 lines: 50 * 7500 = 375000.
  EXPECT_EQ(ScannerPeer::scanner().GetReadBlockSize(7500), 375000u);
}

TEST_F(DriverFamilyPyxar, CancelledFlatbedPageReleasesTheUnitWithTheCancelByte) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  ASSERT_NO_FATAL_FAILURE(fault("stall at 28:00"));
  ASSERT_TRUE(StartScanJob());
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(320, 200, 300).build();
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  model().clear_log();
  ASSERT_TRUE(StartScan()) << gErrorCode;
  // The reader runs on its own thread, since the main thread must cancel while the READ is
  // stalled.
  auto reader = std::async(std::launch::async, [] { return read_until_empty(8192); });
  // Waits until the stall is reached, so the cancel lands in the middle of a page.
  ASSERT_TRUE(await_fault());
  EXPECT_TRUE(bounded(DoCancel));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(bounded(EndScanJob));
  const auto releases = sent(SCSI_RELEASE_UNIT);
  ASSERT_EQ(releases.size(), 1u);
  // Byte 5 of the RELEASE UNIT CDB is 1 after a cancelled page.
  EXPECT_EQ(releases[0].cdb[5], 1);
  ::unsetenv("MK900_IO_WATCHDOG_MS");

  // A page read whole releases the unit with 0.
  model().clear_log();
  ASSERT_TRUE(StartScanJob());
  scan_page(p, 1 << 20);
  const auto clean = sent(SCSI_RELEASE_UNIT);
  ASSERT_EQ(clean.size(), 1u);
  // A page read to its end sends a single RELEASE UNIT with byte 5 at 0.
  EXPECT_EQ(clean[0].cdb[5], 0);
}

// Colour 0 sets all three channels; a table for channel 1 or 2 also reaches blue, and colour 3
// reaches blue alone.
TEST_F(DriverFamilyPyxar, GammaTableOfAChannelAlsoGoesToBlue) {
  std::array<BYTE, 256> identity{};
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<BYTE>(i);
  struct Case {
    BYTE color;
    std::array<bool, 3> set;  // which of the unit's channels receive the table
  } cases[] = {{1, {true, false, true}}, {2, {false, true, true}}, {3, {false, false, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.color));
    std::array<BYTE, 256> table{};
    // Each colour gets its own table: with colour 1, entry 10 is 255 - 10 / 2 = 250.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(255 - i / (c.color + 1));
    ASSERT_TRUE(StartScanJob());
    const ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(64, 16, 300).build();
    ScanParam set = p;
    ASSERT_TRUE(SetScanParameter(&set)) << gErrorCode;
    // The identity table goes to all channels first, so the ones the second table skips show the
    // identity.
    ASSERT_TRUE(SetGammaTable(identity.data(), 0, 256)) << gErrorCode;
    ASSERT_TRUE(SetGammaTable(table.data(), c.color, 256)) << gErrorCode;
    scan_page(p, 1 << 20);
    for (unsigned channel = 0; channel < 3; ++channel) {
      EXPECT_EQ(model().gamma(channel), c.set[channel] ? table : identity) << channel;
    }
  }
}

TEST_F(DriverFamilyPyxar, AbilityRecordsAreCorrected) {
  CScanner& scanner = ScannerPeer::scanner();
  ScannerAbility base{};
  // The qualified call runs the base CScanner code, giving the record before the class corrects
  // it.
  ASSERT_TRUE(scanner.CScanner::Get_Scanner_Ability(&base, 0));
  ScannerAbility got{};
  ASSERT_TRUE(GetScannerAbility(&got)) << gErrorCode;
  ScannerAbility expected = base;
  // The class changes only these fields: both widths become 2550 and the model and firmware texts
  // end in a zero byte.
  expected.FlatbedMaxWidth = 2550;
  expected.ADFMaxWidth = 2550;
  expected.Model[7] = 0;
  expected.FWversion[3] = 0;
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof(got)), 0);
  EXPECT_EQ(got.MaxXRes, 600);  // the INQUIRY's 16-bit fields in host order
  EXPECT_EQ(got.FlatbedMaxLength, 5100);

  ScannerAbilityEx base_ex{};
  ASSERT_TRUE(scanner.CScanner::Get_Scanner_AbilityEx(&base_ex, 0));
  // Setting the bits before masking them makes the expected values hold whether or not the base
  // record had them.
  base_ex.DriverFunctionSupport |= 0x8000;  // bits the class takes away
  base_ex.ScannerCapability2 |= 0x18;
  base_ex.DriverFunctionSupport2 |= 0x8400;
  ScannerAbilityEx got_ex{};
  ASSERT_TRUE(scanner.Get_Scanner_AbilityEx(&got_ex, 0));
  // The record through the C API must equal the class's own result byte for byte.
  ScannerAbilityEx expected_ex = got_ex;
  struct Field {
    const char* name;
    DWORD got, expected;
  } fields[] = {
      {"DriverFunctionSupport", got_ex.DriverFunctionSupport, (base_ex.DriverFunctionSupport & ~0x8000u) | 0x4000000},
      {"ScannerCapability2", got_ex.ScannerCapability2, base_ex.ScannerCapability2 & ~0x18u},
      {"DriverFunctionSupport2", got_ex.DriverFunctionSupport2, (base_ex.DriverFunctionSupport2 & ~0x8400u) | 0xB8},
      {"ModelName[19]", DWORD(got_ex.ModelName[19]), 0},
      {"MaxColorXRes", got_ex.MaxColorXRes, 600},
      {"FlatbedMaxWidth", got_ex.FlatbedMaxWidth, 3570},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.expected) << f.name;
  ScannerAbilityEx through_api{};
  ASSERT_TRUE(GetScannerAbilityEx(&through_api)) << gErrorCode;
  EXPECT_EQ(std::memcmp(&through_api, &expected_ex, sizeof(through_api)), 0);
}

TEST_F(DriverFamilyPyxar, InquiryCopyIsCorrectedAtInitialisation) {
  const InquiryData& inquiry = ScannerPeer::inquiry();
  // The INQUIRY copy the driver keeps gets 0x01 set in AbilityEx3 and 0x10 cleared in AbilityEx1.
  EXPECT_EQ(inquiry.AbilityEx3 & 0x01, 0x01);
  EXPECT_EQ(inquiry.AbilityEx4 & 0x80, 0);  // the unit reports 0x80
  EXPECT_EQ(inquiry.AbilityEx1 & 0x10, 0);
}

TEST_F(DriverFamilyPyxar, ContinuousFeederJobEndsWithNotSupported) {
  ASSERT_TRUE(model().load_sheets(3, 50));
  ASSERT_TRUE(StartScanJob());
  // A front-feeder job of three 50-line sheets, with the continuous flag among the extended
  // parameters.
  ScanParam p = ScanParamBuilder().mode(kScanModeGray).area(64, 50, 300).method(kScanMethodFeederFront).build();
  p.ExtScanParam = kExtScanValid | kExtScanContinuous;
  p.byTotalPages = 3;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  ASSERT_TRUE(StartScan()) << gErrorCode;
  const PageRead page = read_page(4096);
  // The first page read fails with the not-supported code, and ending the job still returns in
  // bounded time.
  EXPECT_FALSE(page.last_result);
  EXPECT_EQ(page.error, kErrNotSupported);
  EXPECT_TRUE(bounded(EndScanJob));
}

}  // namespace
}  // namespace cmddriver::testing
