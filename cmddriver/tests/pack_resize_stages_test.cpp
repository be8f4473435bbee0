// The pack and resize stages through the C API from the MK900 model's exact
// platen pattern (R = X mod 256, G = Y mod 256, B = (X + Y) mod 256 in 600-dpi
// units): line-plane colour interleaved in memory mode, a 50 dpi page scaled
// on the host, host line art, halftone and error diffusion, and a job ended
// in the middle of a scaled page. The same conversions in disk mode, where the
// spool read runs them: the same image as in memory mode, and the software
// gamma applied once.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cmddriver/job/page_store.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::bounded;
using cmddriver::testing::PageRead;
using cmddriver::testing::read_page;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

// A window of `width` × `length` (1/300 inch) at `dpi`.
ScanParam window(BYTE mode, WORD width, WORD length, WORD dpi, BYTE pattern = 1) {
  return ScanParamBuilder().mode(mode).area(width, length, dpi).pattern(pattern).highlight(255).build();
}

ScanParam square(BYTE mode, WORD side, WORD dpi, BYTE pattern = 1) { return window(mode, side, side, dpi, pattern); }

// The share of set bits (black pixels) in `bytes`.
double black_share(const BYTE* bytes, size_t count) {
  size_t black = 0;
  for (size_t i = 0; i < count; ++i) black += static_cast<size_t>(__builtin_popcount(bytes[i]));
  return static_cast<double>(black) / static_cast<double>(count * 8);
}

// Makes the accepted grey job a colour scan from which the host keeps one
// channel, as the parameter checks do for a dropout device.
void make_host_dropout() {
  ScanParam& fw = ScannerPeer::fw();
  auto& v = ScannerPeer::scale();
  fw.ScanMode = kScanModeColor;
  fw.BitsPerPixel = 24;
  fw.ColorFilter = 0;
  ScannerPeer::hostDropout() = TRUE;
  v.dwChannels = 3;
  v.dwSrcBytesPerLine = ScannerPeer::bytesPerLine(fw);
  for (int side = 0; side < 2; ++side) {
    std::vector<BYTE>& saved = ScannerPeer::resizeLines(side);
    if (!saved.empty()) saved.assign(cmddriver::ResizeSavedSize(v.dYRate, v.dwSrcBytesPerLine), 0);
  }
}

// Makes the accepted unscaled job one that the resize stage serves with
// none of its conversions (scaled in nothing but its bookkeeping).
void make_scaled_without_conversion() {
  const ScanParam& fw = ScannerPeer::fw();
  auto& v = ScannerPeer::scale();
  ScannerPeer::scaled() = TRUE;
  v = {};
  v.dXRate = v.dYRate = 1.0;
  v.lXRate = v.lYRate = 1024;
  v.dwSrcPix = v.dwDesPix = fw.PixelNum;
  v.dwSrcLine = v.dwDesLine = ScannerPeer::lineCount(fw);
  v.dwSrcBytesPerLine = v.dwDesBytesPerLine = ScannerPeer::bytesPerLine(fw);
  v.dwChannels = fw.ScanMode <= kScanModeGray ? 1 : 3;
}

class StagesTest : public ScannerTest {
 protected:
  void begin(devsim::Mk900Profile profile = devsim::Mk900Profile::mk900()) {
    start(std::move(profile));
    model().set_page(devsim::PageKind::pattern);
  }

  // A 100 × 100 colour page at 50 dpi: an application pixel (x, y) samples
  // the platen at (8 x · device rate, 12 y); away from the pattern's wrap the
  // bilinear value lies within a few levels of it.
  void expect_fifty_dpi_pattern() {
    constexpr DWORD kSide = 100;  // application pixels and lines
    const std::vector<BYTE> image = scan(square(kScanModeColor, 600, 50), 7000);
    ASSERT_EQ(image.size(), size_t{kSide} * kSide * 3);
    auto near_wrap = [](DWORD v) { return v % 256 < 24 || v % 256 > 232; };
    // The device line keeps whole pixel bounds, so the horizontal rate follows
    // the device's pixel count.
    const double xRate = static_cast<double>(ScannerPeer::scale().dwSrcPix) / kSide;
    int checked = 0;
    for (DWORD y = 0; y < kSide - 2; y += 3) {
      for (DWORD x = 0; x < kSide - 2; x += 3) {
        const DWORD X = static_cast<DWORD>(8 * x * xRate);
        const DWORD Y = 12 * y;
        const BYTE* px = &image[(size_t{y} * kSide + x) * 3];
        if (!near_wrap(X)) {
          EXPECT_NEAR(px[0], X % 256, 4) << x << "," << y;
        }
        if (!near_wrap(Y)) {
          EXPECT_NEAR(px[1], Y % 256, 4) << x << "," << y;
        }
        checked += !near_wrap(X) && !near_wrap(Y);
      }
    }
    EXPECT_GT(checked, 500);
    EXPECT_NE(log_text().find("CScanner::ResizeProc out"), std::string::npos);
  }

  // The image of a whole page of `p` read in `chunk`-byte reads (scan_page).
  std::vector<BYTE> scan(const ScanParam& p, DWORD chunk, const std::function<void()>& prepare = {}) {
    return cmddriver::testing::scan_page(p, chunk, prepare).image;
  }

  // The same page read in memory mode and, with a memory budget too small
  // for its rings, from the spool file: [0] memory, [1] disk.
  std::array<std::vector<BYTE>, 2> scan_both_ways(const ScanParam& p, const std::function<void()>& prepare = {}) {
    std::array<std::vector<BYTE>, 2> images;
    for (const bool disk : {false, true}) {
      const size_t spooled = disk_pages();
      cmddriver::SetTotalMemoryOverride(disk ? 64 * 1024 : 0);
      images[disk] = scan(p, 997, prepare);
      cmddriver::SetTotalMemoryOverride(0);
      EXPECT_EQ(disk_pages(), spooled + (disk ? 1 : 0)) << (disk ? "disk" : "memory");
    }
    return images;
  }

  // Pages read from the spool file so far.
  size_t disk_pages() const {
    const std::string log = log_text();
    const std::string mark = "******* USE DISK ***********";
    size_t count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
  }
};

// The index of the first byte where two images differ (their common size
// when one is the other's start).
size_t first_difference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  const size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

TEST_F(StagesTest, LinePlaneColourIsInterleavedInMemory) {
  begin(devsim::Mk900Profile::mk900_line_planes());
  constexpr DWORD kSide = 200;
  const std::vector<BYTE> image = scan(square(kScanModeColor, kSide, 300), 30000);
  ASSERT_EQ(image.size(), size_t{kSide} * kSide * 3);
  for (DWORD y = 0; y < kSide; y += 7) {
    for (DWORD x = 0; x < kSide; x += 5) {
      const BYTE* px = &image[(size_t{y} * kSide + x) * 3];
      ASSERT_EQ(px[0], (2 * x) % 256) << x << "," << y;
      ASSERT_EQ(px[1], (2 * y) % 256) << x << "," << y;
      ASSERT_EQ(px[2], (2 * x + 2 * y) % 256) << x << "," << y;
    }
  }
  const std::string log = log_text();
  EXPECT_EQ(log.find("******* USE DISK ***********"), std::string::npos);
  EXPECT_NE(log.find("CScanner::PackProc out"), std::string::npos);
}

// 50 dpi is below the device minimum: the device scans at 75 dpi and the
// resize stage resamples by about 2/3 on both axes; from the line-planes
// device the pack stage interleaves first.
TEST_F(StagesTest, FiftyDpiColourIsResampledOnTheHost) {
  for (const bool planes : {false, true}) {
    SCOPED_TRACE(planes);
    begin(planes ? devsim::Mk900Profile::mk900_line_planes() : devsim::Mk900Profile::mk900());
    expect_fifty_dpi_pattern();
    TerminateDriver();
  }
}

// Host line art and halftone at 50 dpi (grey scanned at 75 dpi), and error
// diffusion at 300 dpi for a pattern number the device does not hold. Rows
// of the pattern's green channel are flat: a row of grey g is black below the
// threshold (line art), or black for about (255 - g) / 255 of its pixels.
TEST_F(StagesTest, HostLineartAndHalftoneHaveTheirGeometryAndDensity) {
  struct Case {
    const char* name;
    BYTE mode;
    WORD side;  // 1/300 inch
    WORD dpi;
    BYTE pattern;
    DWORD step;  // 600-dpi units per application line
  };
  const Case cases[] = {
      {"lineart", kScanModeLineArt, 768, 50, 1, 12},
      {"dither", kScanModeHalftone, 768, 50, 1, 12},
      {"diffusion", kScanModeHalftone, 256, 300, 9, 2},
  };
  begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanParam p = square(c.mode, c.side, c.dpi, c.pattern);
    const DWORD pixels = p.PixelNum;
    const DWORD lines = p.LineNum;
    const DWORD bpl = pixels / 8;
    const std::vector<BYTE> image = scan(p, 997);
    ASSERT_EQ(image.size(), size_t{bpl} * lines);
    for (DWORD y = 0; y + 8 <= lines; y += 8) {
      const DWORD g = (c.step * y) % 256;
      const DWORD last = g + 7 * c.step;
      if (g < 16 || last > 240) continue;  // rows near the wrap mix two greys
      const double share = black_share(&image[size_t{y} * bpl], size_t{bpl} * (c.mode == kScanModeLineArt ? 1 : 8));
      const double expected = (255.0 - (g + last) / 2.0) / 255.0;  // the mean over the eight rows
      if (c.mode == kScanModeLineArt) {
        if (g < 112) {
          EXPECT_EQ(share, 1.0) << "line " << y;
        }
        if (g > 144) {
          EXPECT_EQ(share, 0.0) << "line " << y;
        }
      } else {
        EXPECT_NEAR(share, expected, 0.1) << "line " << y << " grey " << g;
      }
    }
  }
}

// A grey dropout page scanned in colour at 75 dpi: the host resamples and
// keeps the application's channel (green for filter 0).
TEST_F(StagesTest, HostDropoutKeepsTheFilterChannel) {
  begin();
  struct Case {
    BYTE filter;
    int channel;
  };
  for (const Case c : {Case{1, 0}, Case{3, 2}, Case{0, 1}}) {
    SCOPED_TRACE(int(c.filter));
    ScanParam p = square(kScanModeGray, 600, 50);
    p.ColorFilter = c.filter;
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    make_host_dropout();
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::vector<BYTE> image(100 * 100);
    ReadScanExParam read{image.data(), static_cast<DWORD>(image.size()), 0, 0};
    ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
    ASSERT_EQ(read.dwEffective, image.size());
    EXPECT_TRUE(StopScan());
    EXPECT_TRUE(bounded(EndScanJob));
    // Platen values at the pixel (sampled at 8 device-pixel units by the
    // device-line rate, 12 units down); checked away from the wraps.
    const double xRate = static_cast<double>(ScannerPeer::scale().dwSrcPix) / 100;
    for (DWORD y = 4; y < 96; y += 9) {
      for (DWORD x = 4; x < 96; x += 9) {
        const DWORD X = static_cast<DWORD>(8 * x * xRate);
        const DWORD Y = 12 * y;
        const DWORD want = c.channel == 0 ? X % 256 : c.channel == 1 ? Y % 256 : (X + Y) % 256;
        if (want < 24 || want > 232) continue;
        EXPECT_NEAR(image[size_t{y} * 100 + x], want, 8) << x << "," << y;
      }
    }
  }
}

// The resize stage with no conversion to make hands the device lines on.
TEST_F(StagesTest, ResizeStageWithoutConversionsCopiesTheLines) {
  begin();
  ScanParam p = square(kScanModeGray, 120, 300);
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  make_scaled_without_conversion();
  ASSERT_TRUE(StartScan()) << gErrorCode;
  std::vector<BYTE> image(120 * 120);
  ReadScanExParam read{image.data(), static_cast<DWORD>(image.size()), 0, 0};
  ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
  ASSERT_EQ(read.dwEffective, image.size());
  EXPECT_TRUE(StopScan());
  EXPECT_TRUE(bounded(EndScanJob));
  for (DWORD y = 0; y < 120; ++y) {
    for (DWORD x = 0; x < 120; x += 17) ASSERT_EQ(image[y * 120 + x], (2 * y) % 256) << x << "," << y;
  }
  EXPECT_NE(log_text().find("CScanner::ResizeProc out"), std::string::npos);
}

// Two feeder pages of host line art: the stage ends the first page, waits for
// the next start and delivers the second whole.
TEST_F(StagesTest, FeederPagesFollowEachOtherThroughTheResizeStage) {
  begin(devsim::Mk900Profile::mk900_feeder());
  model().set_page(devsim::PageKind::pattern);
  model().set_paper_loaded(true);
  ScanParam p = square(kScanModeLineArt, 768, 50);
  p.ScanMethod = kScanMethodFeederFront;
  p.byTotalPages = 2;
  ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
  const DWORD bytes = 128 / 8 * 128;
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::vector<BYTE> image(bytes);
    ReadScanExParam read{image.data(), bytes, 0, 0};
    ASSERT_TRUE(ReadScanEx(&read)) << gErrorCode;
    EXPECT_EQ(read.dwEffective, bytes);
    EXPECT_TRUE(bounded(StopScan));
  }
  EXPECT_TRUE(bounded(EndScanJob));
  EXPECT_NE(log_text().find("ResizeProc.dwCurPage = 2"), std::string::npos);
}

TEST_F(StagesTest, CancelAndEndMidPageNeverHang) {
  begin();
  model().set_latency(std::chrono::milliseconds(5));
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    ScanParam p = square(kScanModeColor, 2400, 50);
    ASSERT_TRUE(SetScanParameter(&p)) << gErrorCode;
    ASSERT_TRUE(StartScan()) << gErrorCode;
    std::vector<BYTE> buffer(3000);
    ReadScanEx2Param r{};
    r.pBuffer = buffer.data();
    r.dwRequest = static_cast<DWORD>(buffer.size());
    ASSERT_TRUE(ReadScanEx2(&r)) << gErrorCode;
    if (cancel) {
      EXPECT_TRUE(DoCancel());
      bounded(StopScan);
    }
    EXPECT_TRUE(bounded(EndScanJob));
  }
  // A whole page reads afterwards.
  model().set_latency(std::chrono::milliseconds(0));
  EXPECT_EQ(scan(square(kScanModeColor, 600, 50), 50000).size(), size_t{100} * 100 * 3);
}

// A scaled page in disk mode: the spool read runs the conversions the resize
// stage runs in memory mode, chunk by chunk of whole device lines, and gives
// the same bytes. The pages are larger than one spool buffer where the
// conversion carries state across chunks (saved lines, error rows, the error
// diffusion's held line); the reads are not whole lines. The error diffusion
// at 300 dpi reads 360 device lines of 728 pixels per chunk, so a chunk ends
// with the last line of the chart's grey ramp: its edge stop depends on the
// white line below, which only the next chunk brings.
TEST_F(StagesTest, ScaledPagesFromDiskMatchMemoryMode) {
  using devsim::PageKind;
  struct Case {
    const char* name;
    bool planes;  // the device sends line planes: packed before scaling
    PageKind page;
    ScanParam param;
    bool dropout = false;  // a grey scan the host takes from a colour scan
  };
  const Case cases[] = {
      {"colour 50", false, PageKind::pattern, window(kScanModeColor, 2400, 1800, 50)},
      {"grey 50", false, PageKind::pattern, window(kScanModeGray, 2400, 1800, 50)},
      {"lineart 50", false, PageKind::chart, window(kScanModeLineArt, 2400, 3000, 50)},
      {"dither 50", false, PageKind::chart, window(kScanModeHalftone, 2400, 3000, 50)},
      {"diffusion 50", false, PageKind::chart, window(kScanModeHalftone, 2400, 3000, 50, 9)},
      {"diffusion 300", false, PageKind::chart, window(kScanModeHalftone, 728, 1900, 300, 9)},
      {"dropout 50", false, PageKind::pattern, window(kScanModeGray, 2400, 900, 50), true},
      {"colour 50 from planes", true, PageKind::pattern, window(kScanModeColor, 2400, 1800, 50)},
  };
  bool planes = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (unit_ == nullptr || c.planes != planes) {
      if (unit_ != nullptr) TerminateDriver();
      start(c.planes ? devsim::Mk900Profile::mk900_line_planes() : devsim::Mk900Profile::mk900());
      planes = c.planes;
    }
    model().set_page(c.page);
    const std::array<std::vector<BYTE>, 2> images =
        scan_both_ways(c.param, c.dropout ? std::function<void()>(&make_host_dropout) : nullptr);
    const DWORD bpl = static_cast<DWORD>(c.param.PixelNum) * c.param.BitsPerPixel / 8;
    EXPECT_EQ(images[0].size(), size_t{bpl} * c.param.LineNum);
    EXPECT_TRUE(images[0] == images[1]) << "first difference at byte " << first_difference(images[0], images[1])
                                        << " of " << images[0].size() << " / " << images[1].size();
  }
}

// The quirk "DRIVER_DO_GAMMA" puts the software curve on the host. A scaled
// page from disk gets it once, as in memory mode: an inverting curve gives
// the inverted grey page (twice would give the page back), and line art is
// made from the mapped grey.
TEST_F(StagesTest, DriverGammaMapsAScaledPageFromDiskOnce) {
  start();
  ScannerPeer::quirks().bDriverDoGamma = 1;
  static std::vector<BYTE> curve(256);
  auto with_curve = [](bool inverted) {
    return [inverted] {
      for (int i = 0; i < 256; ++i) curve[i] = static_cast<BYTE>(inverted ? 255 - i : i);
      ASSERT_TRUE(SetGammaTable(curve.data(), 0, 256)) << gErrorCode;
    };
  };
  for (const BYTE mode : {kScanModeGray, kScanModeLineArt}) {
    SCOPED_TRACE(int(mode));
    const ScanParam p = window(mode, 1200, 1200, 50);
    const std::vector<BYTE> plain = scan(p, 4096, with_curve(false));
    const std::array<std::vector<BYTE>, 2> mapped = scan_both_ways(p, with_curve(true));
    ASSERT_EQ(plain.size(), mapped[0].size());
    EXPECT_TRUE(mapped[0] == mapped[1]) << "first difference at byte " << first_difference(mapped[0], mapped[1]);
    if (mode == kScanModeGray) {
      for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(mapped[1][i], 255 - plain[i]) << "byte " << i;
    } else {
      EXPECT_NE(plain, mapped[1]);
    }
  }
}

}  // namespace
