// CD2 against the family-5 unit: the convolution filter sent with the job,
// the read block sizes, the background in one READ, and the raw-data channel
// through the raw-data, shading and flash-RAM operations of the C API.
#include <algorithm>
#include <cstring>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/variants.h"
#include "variant_fixture.h"

namespace cmddriver::testing {
namespace {

class DriverFamilyD2 : public VariantTest {
 protected:
  // The base setup runs first; every test then begins on the d2 unit with paper loaded, and the
  // tests below start no unit of their own.
  void SetUp() override {
    VariantTest::SetUp();
    start_unit("d2");
    ASSERT_TRUE(model().set_paper_loaded(true));
  }
  // Collects, in log order, each logged command that is_command matches for this opcode and data
  // type; it returns an empty vector when none matched.
  std::vector<devsim::Mk900CommandRecord> sent(BYTE opcode, BYTE type) {
    std::vector<devsim::Mk900CommandRecord> found;
    for (const auto& r : commands()) {
      if (is_command(r, opcode, type)) found.push_back(r);
    }
    return found;
  }
  static ScanParam small_page() { return ScanParamBuilder().mode(kScanModeGray).area(64, 20, 300).build(); }
};

// An enabled filter goes out once, as a SEND 10 of the convolution type with dtq 0, during the
// next page's scan; its 24 coefficients become 12 data bytes. A disabled filter sends nothing.
TEST_F(DriverFamilyD2, ConvolutionFilterGoesWithTheJobWhileEnabled) {
  signed char first[24] = {3, -2, -9, 0, 7, 15};
  signed char second[24] = {};
  second[23] = -1;
  struct Case {
    BYTE enable;
    signed char* coefficients;
    std::vector<BYTE> sent;  // the SEND 0xC3 data; empty: none
  } cases[] = {
      {1, first, {0x3A, 0x90, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, second, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}},  // replaces the first whole
      {0, first, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.enable));
    ASSERT_TRUE(StartScanJob());
    ASSERT_TRUE(Send2DConvolutionFilter(c.enable, c.coefficients));
    // The log is cleared after Send2DConvolutionFilter, so only the scan's own commands count: the
    // filter travels with the job, not with the call that set it.
    model().clear_log();
    scan_page(small_page(), 1 << 20);
    const auto filters = sent(SCSI_SEND10, kDataTypeConvolution);
    if (c.sent.empty()) {
      EXPECT_TRUE(filters.empty());
      continue;
    }
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].data_out, c.sent);
    EXPECT_EQ(filters[0].dtq(), 0);
  }
}

// Worked numbers: 258000 is 86 whole lines of 3000 bytes. 16776000 is 5592 lines, the largest
// multiple of 3000 that fits in 0xFFFFFF (16777215). The JPEG modes take 262144 bytes however wide
// the line is.
TEST_F(DriverFamilyD2, ReadBlockSizeByModeAndBuffer) {
  ScanParam p = small_page();
  ASSERT_TRUE(SetScanParameter(&p));
  CScanner& scanner = ScannerPeer::scanner();
  struct Case {
    BYTE mode;
    bool large_buffer;
    DWORD bytes_per_line;
    DWORD block;
  } cases[] = {
      {kScanModeColor3, false, 3000, 258000},
      {kScanModeJpegColorFirst, false, 3000, 262144},
      {kScanModeJpegGray, false, 3000, 262144},
      {kScanModeColor3, true, 3000, 16776000},
      // The large buffer's limit is what one READ's 24-bit length carries.
      {kScanModeJpegColorFirst, true, 3000, 0xFFFFFF},
      // A line wider than half the limit is read one line at a time.
      {kScanModeLineArt, false, 40000, 40000},
      {kScanModeColor3, false, 200000, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode) * 10 + c.large_buffer);
    // The mode and buffer quirk are set straight on the scanner through the peer, so
    // GetReadBlockSize runs without a job.
    ScannerPeer::fw(scanner).ScanMode = c.mode;
    ScannerPeer::quirks(scanner).b15MDriverBuffer = c.large_buffer;
    EXPECT_EQ(scanner.GetReadBlockSize(c.bytes_per_line), c.block);
  }
}

// The background read's length is BGline lines of the page's bytes per line, here 4 lines; duplex
// doubles it within the same single READ.
TEST_F(DriverFamilyD2, BackgroundIsReadInOneTransfer) {
  // A simplex feeder job that asks for background lines.
  ScanParam p = ScanParamBuilder().mode(kScanModeGray).area(64, 20, 300).method(kScanMethodFeederFront).build();
  p.BGline = 4;
  ASSERT_TRUE(StartScanJob());
  scan_page(p, 1 << 20);
  const auto reads = sent(SCSI_READ10, kDataTypeBackground);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(data_length(reads[0]), 4 * bytes_per_line(p));

  // Duplex: both sides' lines in the same one READ.
  model().clear_log();
  // Instead of a new job, the firmware fields are set in place, and GetBackgroundImage reads with
  // them.
  ScannerPeer::fw().ScanMethod = kScanMethodFeederDuplex;
  ScannerPeer::fw().BGline = 4;
  ASSERT_TRUE(ScannerPeer::scanner().GetBackgroundImage());
  const auto duplex = sent(SCSI_READ10, kDataTypeBackground);
  ASSERT_EQ(duplex.size(), 1u);
  EXPECT_EQ(data_length(duplex[0]), 2 * 4 * bytes_per_line(ScannerPeer::fw()));
}

// SendRawDataControl only stores the block; ShadingCalibration then sends it as a SEND 10 and
// reads the 32-byte channel format. Resolution 600 leads the block as 0x02 0x58, followed by the
// exposures, gains, raw mode and the calibration argument 5.
TEST_F(DriverFamilyD2, RawDataChannelThroughTheCApi) {
  RawDataControl control{};
  control.resolution = 600;
  control.rExposure = 11;
  control.gExposure = 12;
  control.bExposure = 13;
  control.rGain = 21;
  control.gGain = 22;
  control.bGain = 23;
  control.ScanMethod = 1;
  struct Case {
    BYTE raw_mode;
    DWORD line_size;  // for the unit's 5104 pixels a line
  } cases[] = {{1, 638}, {3, 15312}, {2, 5104}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.raw_mode));
    control.RawDataMode = c.raw_mode;
    model().clear_log();
    ASSERT_TRUE(SendRawDataControl(&control));
    EXPECT_TRUE(commands().empty());
    ASSERT_TRUE(ShadingCalibration(5)) << gErrorCode;
    const auto log = commands();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(is_command(log[0], SCSI_SEND10, kDataTypeRawControl));
    EXPECT_EQ(log[0].dtq(), kDefaultReadDtq);
    const std::vector<BYTE> block{0x02, 0x58, 11, 12, 13, 21, 22, 23, c.raw_mode, 5, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(log[0].data_out, block);
    EXPECT_TRUE(is_command(log[1], SCSI_READ10, kDataTypeRawChannelFormat));
    EXPECT_EQ(data_length(log[1]), 32u);

    FlashRAMInfo info{};
    ASSERT_TRUE(ReadFlashRAMInfo(&info));
    EXPECT_EQ(info.BytesPerUnit, 1);
    EXPECT_EQ(info.Ability1, 4);
    DWORD sizes[8];  // the record is packed: its sizes are read by copy
    std::memcpy(sizes, info.FlashRamSize, sizeof(sizes));
    EXPECT_EQ(sizes[1], 0xAABBCCu);
    EXPECT_EQ(sizes[2], c.line_size);
    EXPECT_EQ(sizes[0], 0u);
  }

  std::vector<BYTE> raw(100), flash(100);
  ASSERT_TRUE(ReadRawData(raw.data(), static_cast<DWORD>(raw.size())));
  ASSERT_TRUE(ReadFlashRAMData(flash.data(), static_cast<DWORD>(flash.size()), 2));
  // The model's raw bytes run i × 7 + 3. The flash read returns the same bytes, and each call
  // makes its own raw-data READ, so there are two in all.
  for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(raw[i], static_cast<BYTE>(i * 7 + 3)) << i;
  EXPECT_EQ(flash, raw);
  EXPECT_EQ(sent(SCSI_READ10, kDataTypeRawChannelData).size(), 2u);

  // In the job state both operations fail busy and send no command; the state is set back to idle
  // afterwards.
  gCtrlState = CTRL_JOB;
  model().clear_log();
  EXPECT_FALSE(ReadRawData(raw.data(), static_cast<DWORD>(raw.size())));
  EXPECT_EQ(gErrorCode, kErrBusy);
  EXPECT_FALSE(ShadingCalibration(5));
  gCtrlState = CTRL_IDLE;
  EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace cmddriver::testing
