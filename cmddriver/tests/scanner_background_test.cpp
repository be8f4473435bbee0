// The background image through the C API against the emulator: the feeder
// unit with the background ability reads its background lines before the
// job's first page, and GetBackgroundRaster hands them over in the geometry
// asked for; the flatbed, records the device path cannot serve and a failed
// read give the synthetic background. The line operations are checked on
// their own as tables.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "cmddriver/background_lines.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"
#include "devsim/mk900_background.h"

namespace {

using cmddriver::testing::is_command;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

devsim::Mk900Profile background_profile() {
  devsim::Mk900Profile profile = devsim::Mk900Profile::mk900_feeder();
  profile.inquiry[62] |= 0x02;  // ScannerType bit 1: the device reads its background
  return profile;
}

// A feeder window of `pixels` × 8 lines at 300 dpi with `bg` background lines.
ScanParam feeder_window(BYTE mode, WORD pixels, BYTE bg) {
  return ScanParamBuilder()
      .mode(mode)
      .area(pixels, 8, 300)
      .pattern(1)
      .highlight(255)
      .method(kScanMethodFeederFront)
      .background_lines(bg)
      .build();
}

class BackgroundTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    start(background_profile());
    model().set_paper_loaded(true);
  }

  // Reads and ends the job's one page.
  void finish_job(DWORD page_bytes) {
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::vector<BYTE> image(page_bytes);
    ReadScanExParam read{image.data(), page_bytes, 0, 0};
    ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
    ASSERT_TRUE(StopScan());
    ASSERT_TRUE(EndScanJob());
  }

  size_t background_reads() {
    const auto log = commands();
    return std::count_if(log.begin(), log.end(),
                         [](const auto& r) { return is_command(r, SCSI_READ10, kDataTypeBackground); });
  }
};

// Byte `column` of kept line `line` of a grey background of `width` bytes.
BYTE kept(DWORD line, DWORD column) { return devsim::background_byte(line, column); }

TEST_F(BackgroundTest, DeliversTheJobsBackgroundLinesInTheAskedGeometry) {
  ScanParam p = feeder_window(kScanModeGray, 16, 4);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  std::vector<BYTE> raster(4 * 16);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), static_cast<DWORD>(raster.size()))) << gErrorCode;
  ASSERT_EQ(background_reads(), 1u);
  for (DWORD i = 0; i < raster.size(); ++i) ASSERT_EQ(raster[i], kept(i / 16, i % 16)) << i;
  // The pad colour: the mean of line 0 without its outer eighths.
  DWORD sum = 0;
  for (DWORD c = 2; c < 14; ++c) sum += kept(0, c);
  const BYTE mean = static_cast<BYTE>(sum / 12);
  EXPECT_EQ(ScannerPeer::padColor()[0], mean);
  EXPECT_EQ(ScannerPeer::padColor()[2], mean);

  // Later requests of the job answer from the kept lines.
  const struct {
    BYTE lines;
    DWORD width;  // bytes per line asked for
  } cases[] = {{4, 10}, {4, 17}, {4, 40}, {10, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.lines} << " lines of " << c.width);
    ScannerPeer::ap().BGline = c.lines;
    std::vector<BYTE> out(c.lines * c.width);
    ASSERT_TRUE(GetBackgroundRaster(out.data(), static_cast<DWORD>(out.size())));
    for (DWORD line = 0; line < c.lines; ++line) {
      for (DWORD x = 0; x < c.width; ++x) {
        // A short background repeats from its first line; a wider line is the
        // kept line followed by its tail, repeated so that it ends with the
        // line's last byte.
        const DWORD column = x < 16 ? x : ((static_cast<int>(x) - static_cast<int>(c.width)) % 16 + 16) % 16;
        ASSERT_EQ(out[line * c.width + x], kept(line % 4, column)) << line << "," << x;
      }
    }
  }
  EXPECT_EQ(background_reads(), 1u);
  ScannerPeer::ap().BGline = 4;
  finish_job(16 * 8);
}

// A signal left over from the first job must not release the second job's
// wait before its own background is read.
TEST_F(BackgroundTest, NextJobWaitsForItsOwnBackground) {
  ScanParam p = feeder_window(kScanModeGray, 16, 4);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  std::vector<BYTE> raster(4 * 16);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), static_cast<DWORD>(raster.size())));
  finish_job(16 * 8);

  p = feeder_window(kScanModeGray, 32, 4);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  raster.assign(4 * 32, 0);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), static_cast<DWORD>(raster.size())));
  for (DWORD i = 0; i < raster.size(); ++i) ASSERT_EQ(raster[i], kept(i / 32, i % 32)) << i;
  EXPECT_EQ(background_reads(), 2u);
  finish_job(32 * 8);
}

// A colour background asked for in grey: the kept lines' own geometry bounds
// what is gathered (the sanitizer sees any read past them).
TEST_F(BackgroundTest, GreyRequestOfAColourBackgroundStaysInsideIt) {
  ScanParam p = feeder_window(kScanModeColor3, 16, 4);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  std::vector<BYTE> colour(4 * 48);
  ASSERT_TRUE(GetBackgroundRaster(colour.data(), static_cast<DWORD>(colour.size())));
  for (DWORD i = 0; i < colour.size(); ++i) ASSERT_EQ(colour[i], kept(i / 48, i % 48)) << i;
  ScannerPeer::ap().ScanMode = kScanModeGray;
  ScannerPeer::ap().BitsPerPixel = 8;
  std::vector<BYTE> grey(4 * 16);
  ASSERT_TRUE(GetBackgroundRaster(grey.data(), static_cast<DWORD>(grey.size())));
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), colour.begin()));
  ScannerPeer::ap().ScanMode = kScanModeColor3;
  ScannerPeer::ap().BitsPerPixel = 24;
  finish_job(48 * 8);
}

// The background READ fails: the pre-scan sequence ends, the waiter is
// released and answers white.
TEST_F(BackgroundTest, FailedReadGivesWhite) {
  devsim::Fault fault;
  fault.opcode = SCSI_READ10;
  fault.data_type = kDataTypeBackground;
  fault.key = 4;
  fault.asc = 0x44;
  model().add_fault(fault);
  ScanParam p = feeder_window(kScanModeGray, 16, 4);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  std::vector<BYTE> raster(4 * 16, 0x11);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), static_cast<DWORD>(raster.size())));
  EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](BYTE b) { return b == 0xFF; }));
  EXPECT_TRUE(EndScanJob());
}

// Requests the device path does not serve get the synthetic background at
// once, without a job: no background lines asked for, fewer than 8 bits per
// sample, and nothing to write.
TEST_F(BackgroundTest, RecordsWithoutBackgroundGeometryGetTheSyntheticFill) {
  ScanParam p = feeder_window(kScanModeGray, 16, 0);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  std::vector<BYTE> raster(64, 0x11);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), 64));
  EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](BYTE b) { return b == 0xFF; }));
  ScannerPeer::ap().BGline = 4;
  ScannerPeer::ap().BitsPerPixel = 4;
  raster.assign(64, 0x11);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), 64));
  EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](BYTE b) { return b == 0xFF; }));
  raster.assign(64, 0x11);
  EXPECT_TRUE(GetBackgroundRaster(raster.data(), 0));
  EXPECT_TRUE(GetBackgroundRaster(nullptr, 64));
  EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](BYTE b) { return b == 0x11; }));
  EXPECT_EQ(background_reads(), 0u);
  EXPECT_EQ(ScannerPeer::dataInThread(), nullptr);  // no job started for it
}

// The flatbed has no background: white, and no device traffic.
TEST_F(ScannerTest, FlatbedBackgroundIsSynthetic) {
  start();
  ScanParam p = feeder_window(kScanModeGray, 16, 0);
  p.ScanMethod = kScanMethodFlatbed;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  std::vector<BYTE> raster(64, 0x11);
  ASSERT_TRUE(GetBackgroundRaster(raster.data(), 64));
  EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](BYTE b) { return b == 0xFF; }));
  const auto log = commands();
  EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                           [](const auto& r) { return is_command(r, SCSI_READ10, kDataTypeBackground); }));
}

TEST(BackgroundLines, PadValueAveragesTheMiddleOfTheLine) {
  std::vector<BYTE> grey(100);
  for (int i = 0; i < 100; ++i) grey[i] = static_cast<BYTE>(i * 2);
  DWORD sum = 0;
  for (int i = 12; i < 88; ++i) sum += grey[i];
  BYTE rgb[3] = {1, 2, 3};
  ASSERT_TRUE(cmddriver::LinePadValue(grey.data(), 100, false, rgb));
  EXPECT_EQ(rgb[0], sum / 76);
  EXPECT_EQ(rgb[1], sum / 76);
  EXPECT_EQ(rgb[2], sum / 76);

  // Colour: per byte of the pixel; 8 pixels average pixels 1 to 6.
  std::vector<BYTE> colour(8 * 3);
  for (int p = 0; p < 8; ++p) colour[3 * p] = 10, colour[3 * p + 1] = static_cast<BYTE>(p * 6), colour[3 * p + 2] = 200;
  colour[0] = colour[21] = 255;  // the outer pixels do not count
  ASSERT_TRUE(cmddriver::LinePadValue(colour.data(), 8, true, rgb));
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], (6 + 12 + 18 + 24 + 30 + 36) / 6);
  EXPECT_EQ(rgb[2], 200);

  // No pixels: the colours stay as they were.
  BYTE kept_rgb[3] = {7, 8, 9};
  EXPECT_FALSE(cmddriver::LinePadValue(grey.data(), 0, false, kept_rgb));
  EXPECT_EQ(kept_rgb[0], 7);
  EXPECT_EQ(kept_rgb[1], 8);
  EXPECT_EQ(kept_rgb[2], 9);
}

TEST(BackgroundLines, ResampleNearestPicksTheTruncatedSourcePixel) {
  const std::vector<BYTE> grey = {0, 1, 2, 3, 10, 11, 12, 13};  // two lines of 4
  std::vector<BYTE> out(2 * 6);
  cmddriver::ResampleNearest(out.data(), grey.data(), 2, 1, 6, 4);
  EXPECT_EQ(out, (std::vector<BYTE>{0, 0, 1, 2, 2, 3, 10, 10, 11, 12, 12, 13}));
  const std::vector<BYTE> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // one line of 4 pixels
  std::vector<BYTE> half(6);
  cmddriver::ResampleNearest(half.data(), rgb.data(), 1, 3, 2, 4);
  EXPECT_EQ(half, (std::vector<BYTE>{1, 2, 3, 7, 8, 9}));
}

}  // namespace
