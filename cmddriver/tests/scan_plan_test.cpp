// The scan plan over what the device families tell the driver beyond the
// MK900 (interlaced and three-pass duplex, shading table types, YCbCr, JPEG,
// batch and continuous feeder jobs, quirks, another minimum resolution);
// what the MK900 itself answers is checked through the C API
// (scanner_scan_parameters_test.cpp).
#include <gtest/gtest.h>

#include <functional>

#include "cmddriver/error_codes.h"
#include "cmddriver/record_geometry.h"
#include "cmddriver/scan_plan.h"
#include "cmddriver/testing/scan_param_builder.h"

namespace {

using cmddriver::PlanScan;
using cmddriver::ScanPlan;
using cmddriver::ScanPlanInput;
using cmddriver::testing::ScanParamBuilder;

// A flatbed and feeder device with its own grey channel, bounds of 4 pixels
// (8 for line art and halftone), letter-wide, asked for a grey page at 300 dpi.
ScanPlanInput base_input() {
  // The base case is a grey flatbed page whose pixel count is already a multiple of its bound, so
  // the plan needs no padding or scaling and every field in Expected can keep its default.
  ScanPlanInput in;
  InquiryData& q = in.inquiry;
  q.LineartPixelBound = q.HalftonePixelBound = q.ErrorDiffusionPixelBound = q.Gray4BitsPixelBound = 8;
  q.GrayPixelBound = q.ColorPixelBound = 4;
  q.HalftoneNum = 2;
  q.FlatbedMaxWidth = q.ADFMaxWidth = 2550;
  q.FlatbedMaxLength = 3508;
  q.ADFMaxLength = 4200;
  q.AbilityEx3 = 0x80;  // grey of its own: the filter stays as asked
  // The bounds are worked out here from this base inquiry; cases that change inquiry fields later
  // change them after this call.
  cmddriver::compute_pixel_bounds(q, in.quirks, in.bounds);
  in.request =
      ScanParamBuilder().mode(kScanModeGray).window(2550, 3300).pixels(2548, 3300).resolution(300, 300).build();
  return in;
}

// A feeder job of `dpi`, its pixels a multiple of the bound at 200 and 300 dpi.
void feeder_at(ScanPlanInput& in, WORD dpi) {
  // At 200 dpi 2544 pixels become 1696 and 3300 lines become 2200, both multiples of 8; at 300 dpi
  // 2544 is 636 times 4.
  in.request = ScanParamBuilder().mode(kScanModeGray).area(2544, 3300, dpi).method(kScanMethodFeederFront).build();
}

// Each default is what the plan gives for base_input, so a case names only the fields its setup
// changes.
struct Expected {
  DWORD error = 0;
  bool accepted = true;
  BYTE mode = kScanModeGray;
  BYTE ap_bits = 8;
  WORD xres = 300;
  WORD pixels = 2548;
  DWORD lines = 3300;
  DWORD length = 3300;
  BYTE filter = 0;
  WORD ext = 0;
  BYTE pages = 0;
  WORD bound = 4;
  bool scaled = false, resize = false, host_lineart = false, host_halftone = false;
  bool ycc = false, ycc_output = false, jpeg_color = false;
  bool continuous = false, scan_cmd = false, batch = false, three_pass = false, padded = false;
  // This is true by default because base_input leaves previous unset; only the case that copies
  // the request into previous expects false.
  bool image_changed = true;
};

TEST(ScanPlan, DecisionsOverTheFamiliesInquiryAndQuirks) {
  struct Case {
    const char* name;
    std::function<void(ScanPlanInput&)> setup;
    Expected expected;
  } cases[] = {
      {"grey as asked", [](ScanPlanInput&) {}, {}},
      {"the same record again is no new image",
       [](ScanPlanInput& in) { in.previous = in.request; },
       {.image_changed = false}},
      {"interlaced duplex rounds the lines up to the interlace",
       [](ScanPlanInput& in) {
         // With an interlace of 8 on a duplex job, 3297 lines round up to 3304, which is 413 times
         // 8.
         in.inquiry.InterlaceLineNumber = 8;
         in.inquiry.AbilityEx5 = 1;
         in.request.ScanMethod = kScanMethodFeederDuplex;
         in.request.LineNum = 3297;
       },
       {.lines = 3304, .pages = 2}},
      {"three-pass duplex keeps its lines",
       [](ScanPlanInput& in) {
         in.inquiry.InterlaceLineNumber = 8;
         in.inquiry.AbilityEx5 = 1;
         // Adding bit 0x20 of AbilityEx7 to the interlaced duplex setup makes the plan three-pass,
         // and the 3297 lines then stay as asked.
         in.inquiry.AbilityEx7 = 0x20;
         in.request.ScanMethod = kScanMethodFeederDuplex;
         in.request.LineNum = 3297;
       },
       {.lines = 3297, .pages = 2, .three_pass = true}},
      {"shading table type 8 rounds the lines up to four",
       [](ScanPlanInput& in) {
         in.inquiry.InterlaceLineNumber = 8;
         // Type 8 rounds to a multiple of four even though the interlace is 8: 3297 becomes 3300,
         // not 3304.
         in.inquiry.ASICShadingTableType = 8;
         in.request.LineNum = 3297;
       },
       {.lines = 3300}},
      {"a long feeder page at 600 dpi stops at the hard length",
       [](ScanPlanInput& in) {
         in.inquiry.ASICShadingTableType = 0x80;
         // The asked length of 6000 stops at the hard length of 5000.
         in.inquiry.ADFHardMaxLength = 5000;
         in.request =
             ScanParamBuilder().mode(kScanModeGray).area(2550, 6000, 600).method(kScanMethodFeederFront).build();
       },
       {.xres = 600, .pixels = 5100, .lines = 9600, .length = 5000, .pages = 1}},
      {"without a hard length the feeder's length",
       [](ScanPlanInput& in) {
         // ADFHardMaxLength is not set here, so the length falls back to ADFMaxLength, 4200, and
         // the 600 dpi lines are twice that, 8400.
         in.inquiry.ASICShadingTableType = 0x81;
         in.request =
             ScanParamBuilder().mode(kScanModeGray).area(2550, 6000, 600).method(kScanMethodFeederFront).build();
       },
       {.xres = 600, .pixels = 5100, .lines = 8400, .length = 4200, .pages = 1}},
      {"YCbCr transfer asked by the speed mode",
       [](ScanPlanInput& in) {
         in.ycc = true;
         in.inquiry.ColorPixelBound = 3;  // odd: two pixels of YCbCr share their colour
         in.request = ScanParamBuilder().mode(kScanModeColor).window(2550, 3300).pixels(2550, 3301).build();
         // The bound becomes 6, twice the odd colour bound of 3; 2550 is 425 times 6 and stays,
         // while 3301 lines round up to the even 3302.
         in.request.Xres = in.request.YRes = 300;
       },
       {.mode = kScanModeYcc, .ap_bits = 24, .pixels = 2550, .lines = 3302, .bound = 6, .ycc = true}},
      {"the YCbCr request lapses below the minimum resolution",
       [](ScanPlanInput& in) {
         in.ycc = true;
         // 50 dpi is below the default minimum, so the device scans at 75 dpi and the host resizes
         // the result. The width is 2550 times 75/300, or 637.5, cut down to the multiple of 4 at
         // 636, and the height is 3300 times 75/300, or 825. YCbCr drops back to colour.
         in.request = ScanParamBuilder().mode(kScanModeColor).area(2550, 3300, 50).build();
       },
       {.mode = kScanModeColor,
        .ap_bits = 24,
        .xres = 75,
        .pixels = 636,
        .lines = 825,
        .scaled = true,
        .resize = true}},
      {"YCbCr output from colour when the device has no YCbCr",
       [](ScanPlanInput& in) { in.request = ScanParamBuilder(in.request).mode(kScanModeYcc).build(); },
       {.mode = kScanModeColor, .ap_bits = 12, .ycc_output = true}},
      {"YCbCr output from the device's YCbCr",
       [](ScanPlanInput& in) {
         // Bit 0x40 of AbilityEx7 lets the device itself deliver YCbCr, so ycc joins ycc_output;
         // the application bits stay 12 in either case.
         in.inquiry.AbilityEx7 = 0x40;
         in.request = ScanParamBuilder(in.request).mode(kScanModeYcc).build();
       },
       {.mode = kScanModeYcc, .ap_bits = 12, .ycc = true, .ycc_output = true}},
      {"JPEG colour is never padded",
       [](ScanPlanInput& in) {
         // 2547 is not a multiple of 4, yet the plan keeps it, and padded stays false.
         in.request = ScanParamBuilder(in.request).mode(kScanModeJpegColorFirst).pixels(2547, 3300).build();
       },
       {.mode = kScanModeJpegColorFirst, .ap_bits = 24, .pixels = 2547, .jpeg_color = true}},
      {"line art with a filter scans as asked on another device",
       [](ScanPlanInput& in) {
         // Line art takes the bound of 8 (2544 is 318 times 8), and filter 1 is kept because the
         // base device has its own grey channel.
         in.request = ScanParamBuilder(in.request).mode(kScanModeLineArt).pixels(2544, 3300).filter(1).build();
       },
       {.mode = kScanModeLineArt, .ap_bits = 1, .pixels = 2544, .filter = 1, .bound = 8}},
      {"with software gamma the host makes the halftone from grey",
       [](ScanPlanInput& in) {
         // Under this quirk the device scans grey at 8 bits, and the host makes the 1-bit
         // halftone, so the plan counts as scaled.
         in.quirks.bDriverDoGamma = 1;
         in.request = ScanParamBuilder(in.request).mode(kScanModeHalftone).pixels(2544, 3300).pattern(1).build();
       },
       {.ap_bits = 1, .pixels = 2544, .scaled = true, .host_halftone = true}},
      {"a family's lower minimum resolution scans 50 dpi itself",
       [](ScanPlanInput& in) {
         // With the minimum lowered to 50, the same 50 dpi that gives 75 in the YCbCr case is
         // scanned directly: 2544 times 50/300 is 424, and 3300 becomes 550.
         in.minResolution = 50;
         in.request = ScanParamBuilder().mode(kScanModeGray).area(2544, 3300, 50).build();
       },
       {.xres = 50, .pixels = 424, .lines = 550}},
      {"padding past the feeder's width scales instead",
       [](ScanPlanInput& in) {
         in.inquiry.ADFMaxWidth = 2540;
         // Rounding 2549 up to the bound would give 2552, past the 2540 feeder width, so the plan
         // cuts to 2540 and scales instead.
         in.request = ScanParamBuilder(in.request).window(2549, 3300).pixels(2549, 3300).method(1).build();
       },
       {.pixels = 2540, .pages = 1, .scaled = true, .resize = true}},
      {"batch scanning of a feeder job below 300 dpi",
       [](ScanPlanInput& in) {
         feeder_at(in, 200);
         // Batch scanning needs the request flag, a feeder job and a resolution under 300; the
         // next cases each break one of these.
         in.request.EnableBatchScan = 1;
       },
       {.xres = 200, .pixels = 1696, .lines = 2200, .batch = true}},
      {"no batch scanning at 300 dpi",
       [](ScanPlanInput& in) {
         feeder_at(in, 300);
         in.request.EnableBatchScan = 1;
       },
       {.pixels = 2544}},
      {"no batch scanning under the force-no-batch quirk",
       [](ScanPlanInput& in) {
         feeder_at(in, 200);
         in.request.EnableBatchScan = 1;
         in.quirks.bForceNoBatchScan = 1;
       },
       {.xres = 200, .pixels = 1696, .lines = 2200}},
      {"the always-page quirk scans a page per start",
       [](ScanPlanInput& in) {
         feeder_at(in, 200);
         in.request.EnableBatchScan = 1;
         // This quirk turns the batch request into single-page starts, so total pages becomes 1.
         in.quirks.bAlwaysPageScan = 1;
       },
       {.xres = 200, .pixels = 1696, .lines = 2200, .pages = 1}},
      {"the batch switch the last call left is kept",
       [](ScanPlanInput& in) {
         feeder_at(in, 200);
         in.quirks.bHalvorn = 1;
         // The request carries no EnableBatchScan here; batch comes only from the batchScan left
         // by an earlier call, together with the bHalvorn quirk.
         in.batchScan = true;
       },
       {.xres = 200, .pixels = 1696, .lines = 2200, .batch = true}},
      {"a three-pass duplex job does not batch-scan",
       [](ScanPlanInput& in) {
         feeder_at(in, 200);
         in.request.ScanMethod = kScanMethodFeederDuplex;
         in.request.EnableBatchScan = 1;
         // Setting the three-pass bit in an otherwise batch-eligible 200 dpi feeder job shows that
         // three-pass duplex suppresses batch.
         in.inquiry.AbilityEx7 |= 0x20;
       },
       {.xres = 200, .pixels = 1696, .lines = 2200, .three_pass = true}},
      {"a continuous feeder scan",
       [](ScanPlanInput& in) {
         feeder_at(in, 300);
         // A continuous feeder job keeps its ext flags and counts one page per start.
         in.request.ExtScanParam = kExtScanValid | kExtScanContinuous;
       },
       {.pixels = 2544, .ext = kExtScanValid | kExtScanContinuous, .pages = 1, .continuous = true}},
      {"no continuous scan on the flatbed",
       [](ScanPlanInput& in) { in.request.ExtScanParam = kExtScanValid | kExtScanContinuous; },
       {.ext = kExtScanValid | kExtScanContinuous}},
      {"the alternative SCAN form rules out batch scanning",
       [](ScanPlanInput& in) {
         feeder_at(in, 200);
         in.request.EnableBatchScan = 1;
         // The command-form flag overrides the batch request at 200 dpi, which would otherwise
         // batch.
         in.request.ExtScanParam = kExtScanValid | kExtScanCommandForm;
       },
       {.xres = 200, .pixels = 1696, .lines = 2200, .ext = kExtScanValid | kExtScanCommandForm, .scan_cmd = true}},
      {"both sides count only in duplex",
       [](ScanPlanInput& in) { in.request.ExtScanParam = kExtScanValid | kExtScanBothSides; },
       {.ext = kExtScanValid}},
      {"grey of a device without a grey channel takes green",
       [](ScanPlanInput& in) { in.inquiry.AbilityEx3 = 0; },
       {.filter = 2}},
      {"mode 5 keeps the bound the last call left",
       [](ScanPlanInput& in) {
         // Mode 5 does not recompute the bound; it uses the 16 from the earlier call, and 2544 is
         // 159 times 16.
         in.pixelBound = 16;
         in.request = ScanParamBuilder(in.request).mode(5).pixels(2544, 3300).build();
       },
       {.mode = 5, .ap_bits = 24, .pixels = 2544, .bound = 16}},
      {"a record without a resolution changes nothing",
       [](ScanPlanInput& in) { in.request.Xres = 0; },
       {.error = kErrBadParameter, .accepted = false}},
      {"a scale without a device line keeps what the plan decided",
       [](ScanPlanInput& in) {
         // This record passes planning, so accepted stays true and scaled stays set, but it fails
         // later with no scale record or saved lines.
         in.request = ScanParamBuilder().mode(kScanModeGray).window(10, 3300).pixels(1, 550).resolution(50, 50).build();
       },
       {.error = kErrBadParameter, .scaled = true}},
  };
  // Each case starts from a fresh base_input, so no setup leaks into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanPlanInput in = base_input();
    c.setup(in);
    const ScanPlan plan = PlanScan(in);
    const Expected& e = c.expected;
    EXPECT_EQ(plan.error, e.error);
    EXPECT_EQ(plan.accepted, e.accepted);
    // On any error, only the error-path state is compared: no scale record, no resampler lines and
    // no saved line count.
    if (e.error != 0) {
      EXPECT_EQ(plan.scaled, e.scaled);
      EXPECT_FALSE(plan.scale.has_value());
      EXPECT_TRUE(plan.resizeLines[0].empty());
      EXPECT_EQ(plan.savedLineNum, 0);
      continue;
    }
    const ScanParam& fw = plan.fw;
    EXPECT_EQ(fw.ScanMode, e.mode);
    EXPECT_EQ(plan.ap.BitsPerPixel, e.ap_bits);
    EXPECT_EQ(WORD{fw.Xres}, e.xres);
    EXPECT_EQ(WORD{fw.PixelNum}, e.pixels);
    // line_count and length_of read the line and length fields from the device record, as
    // record_geometry defines them.
    EXPECT_EQ(cmddriver::line_count(fw), e.lines);
    EXPECT_EQ(cmddriver::length_of(fw), e.length);
    EXPECT_EQ(fw.ColorFilter, e.filter);
    EXPECT_EQ(WORD{fw.ExtScanParam}, e.ext);
    EXPECT_EQ(fw.byTotalPages, e.pages);
    EXPECT_EQ(plan.pixelBound, e.bound);
    EXPECT_EQ(plan.scaled, e.scaled);
    EXPECT_EQ(plan.resize, e.resize);
    EXPECT_EQ(plan.hostLineart, e.host_lineart);
    EXPECT_EQ(plan.hostHalftone, e.host_halftone);
    EXPECT_EQ(plan.ycc, e.ycc);
    EXPECT_EQ(plan.yccOutput, e.ycc_output);
    EXPECT_EQ(plan.jpegColor, e.jpeg_color);
    EXPECT_EQ(plan.continuousScan, e.continuous);
    EXPECT_EQ(plan.scanCmdFlag, e.scan_cmd);
    EXPECT_EQ(plan.batchScan, e.batch);
    EXPECT_EQ(plan.threePassDuplex, e.three_pass);
    // A padded record counts only when bPadded is nonzero; no case here expects padding.
    EXPECT_EQ(plan.padded.has_value() && plan.padded->bPadded != 0, e.padded);
    EXPECT_EQ(plan.imageChanged, e.image_changed);
    // A scaled plan brings its record and the resampler's saved lines.
    EXPECT_EQ(plan.scale.has_value(), e.scaled);
    EXPECT_EQ(plan.resizeLines[0].empty(), !e.scaled);
    // The application record keeps the geometry asked for.
    EXPECT_EQ(WORD{plan.ap.PixelNum}, WORD{in.request.PixelNum});
  }
}

}  // namespace
