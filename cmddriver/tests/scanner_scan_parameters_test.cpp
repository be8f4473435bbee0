// Scan parameters through SetScanParameter against the emulator: refusals,
// the device record and the scaling the host takes on.
#include <string>

#include "cmddriver/testing/scan_param_builder.h"
#include "cmddriver/testing/scanner_fixture.h"
#include "cmddriver/testing/scanner_peer.h"

namespace {

using cmddriver::testing::is_command;
using cmddriver::testing::ScannerPeer;
using cmddriver::testing::ScannerTest;
using cmddriver::testing::ScanParamBuilder;

// Defaults describe an accepted grey scan at 300 dpi: a window of 2550 by 3300, with 2548 pixels
// and 3300 lines. Each case overrides only the fields it names.
struct Request {
  BYTE mode = 2;
  WORD xres = 300;
  WORD yres = 300;
  WORD width = 2550;
  WORD length = 3300;
  WORD pixels = 2548;
  WORD lines = 3300;
  BYTE filter = 0;
};

// Builds the application's record from a request. Pattern 1 and highlight 255 are the same for
// every case.
ScanParam record_of(const Request& r) {
  return ScanParamBuilder()
      .mode(r.mode)
      .window(r.width, r.length)
      .pixels(r.pixels, r.lines)
      .resolution(r.xres, r.yres)
      .pattern(1)
      .filter(r.filter)
      .highlight(255)
      .build();
}

TEST_F(ScannerTest, ParameterRefusalsAndDeviceRecords) {
  start();
  // Defaults describe an accepted grey record at 300 dpi with no scaling, host lineart or padding.
  // error != 0 means the call must be refused with that code.
  struct Expected {
    DWORD error = 0;  // 0: accepted
    WORD xres = 300, yres = 300, pixels = 0, width = 0;
    DWORD lines = 0;
    BYTE mode = 2;
    bool scaled = false, host_lineart = false, padded = false;
    LONG lx = 0, ly = 0;
  };
  struct Case {
    const char* name;
    Request request;
    Expected expected;
  } cases[] = {
      {"grey as asked", {}, {.pixels = 2548, .width = 2550, .lines = 3300}},
      {"pixel count 0", {.pixels = 0}, {.error = kErrBadParameter}},
      {"mode above 11", {.mode = 12}, {.error = kErrBadParameter}},
      {"mode far above 11", {.mode = 200}, {.error = kErrBadParameter}},
      {"JPEG without the capability", {.mode = kScanModeJpegColorFirst}, {.error = kErrBadParameter}},
      {"lineart off its bound", {.mode = kScanModeLineArt, .pixels = 1001}, {.error = kErrBadValue}},
      {"below the minimum resolution",
       {.xres = 50, .yres = 50, .pixels = 425, .lines = 550},
       {.xres = 75, .yres = 75, .pixels = 636, .width = 2550, .lines = 825, .scaled = true, .lx = 1532, .ly = 1536}},
      // Each axis keeps its own rate: 636/425 across, 825/6600 down.
      {"axes scaled differently",
       {.xres = 50, .yres = 600, .pixels = 425, .lines = 6600},
       {.xres = 75, .yres = 75, .pixels = 636, .width = 2550, .lines = 825, .scaled = true, .lx = 1532, .ly = 128}},
      {"window too small to scale",
       {.xres = 50, .yres = 50, .width = 10, .pixels = 1, .lines = 550},
       {.error = kErrBadParameter}},
      {"lineart with a filter scans grey",
       {.mode = kScanModeLineArt, .pixels = 2544, .filter = 1},
       {.pixels = 2544, .width = 2550, .lines = 3300, .scaled = true, .host_lineart = true, .lx = 1024, .ly = 1024}},
      {"padded to the device bound",
       {.width = 1001, .pixels = 1001},
       {.pixels = 1004, .width = 1004, .lines = 3300, .padded = true}},
      {"padding past the flatbed width scales",
       {.width = 3571, .pixels = 3571},
       {.pixels = 3568, .width = 3570, .lines = 3300, .scaled = true, .lx = 1023, .ly = 1024}},
      {"flatbed length cap", {.length = 6000, .lines = 6000}, {.pixels = 2548, .width = 2550, .lines = 5100}},
  };
  // Scale rates are destination over source times 1024, truncated. For example, 50 dpi rises to
  // the 75 dpi minimum: 425 pixels become 636, and 636*1024/425 gives 1532. Lines go from 550 to
  // 825, giving 1536. In the padding case, 3568*1024/3571 gives 1023.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanParam param = record_of(c.request);
    // The error code is reset so that a refusal is judged by this case's own code.
    gErrorCode = 0;
    const BOOL accepted = SetScanParameter(&param);
    const Expected& e = c.expected;
    if (e.error != 0) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(gErrorCode, e.error);
      continue;
    }
    ASSERT_TRUE(accepted) << gErrorCode;
    // fw is the record actually sent to the device, as distinct from ap, the application's record
    // checked below.
    const ScanParam& fw = ScannerPeer::fw();
    EXPECT_EQ(fw.Xres, e.xres);
    EXPECT_EQ(fw.YRes, e.yres);
    EXPECT_EQ(fw.PixelNum, e.pixels);
    EXPECT_EQ(fw.Width, e.width);
    // The device record splits the line count into a high and a low word. It is recombined here to
    // compare against the 32-bit expectation.
    EXPECT_EQ(static_cast<DWORD>(fw.HiWordLineNum) << 16 | fw.LineNum, e.lines);
    EXPECT_EQ(fw.ScanMode, e.mode);
    EXPECT_EQ(ScannerPeer::scaled() != 0, e.scaled);
    EXPECT_EQ(ScannerPeer::hostLineart() != 0, e.host_lineart);
    // The padding state is kept per scan mode. When padded, it remembers the pixel count the
    // application asked for.
    EXPECT_EQ(ScannerPeer::padded(c.request.mode).bPadded != 0, e.padded);
    if (e.padded) {
      EXPECT_EQ(ScannerPeer::padded(c.request.mode).dwAPPixelNum, c.request.pixels);
    }
    if (e.scaled) {
      EXPECT_EQ(ScannerPeer::scale().lXRate, e.lx);
      EXPECT_EQ(ScannerPeer::scale().lYRate, e.ly);
      EXPECT_EQ(ScannerPeer::scale().dwSrcPix, e.pixels);
      // The source is the device's pixel count and the destination is the application's. This
      // matches the rate calculation described above.
      EXPECT_EQ(ScannerPeer::scale().dwDesPix, c.request.pixels);
    }
    // The application record keeps what the application asked.
    EXPECT_EQ(ScannerPeer::ap().PixelNum, c.request.pixels);
    // Each accepted case ends its job so the next case starts without one.
    EXPECT_TRUE(EndScanJob());
  }
}

TEST_F(ScannerTest, LampOffIsSwitchedOnAndRefusedUntilReady) {
  start();
  // With the lamp off, the call reads the lamp state, sends 0x01 to switch it on and refuses with
  // kErrLampNotReady.
  model().set_lamp(devsim::LampState::off);
  ScanParam param = record_of({});
  EXPECT_FALSE(SetScanParameter(&param));
  EXPECT_EQ(gErrorCode, kErrLampNotReady);
  const auto log = commands();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(is_command(log[0], SCSI_READ10, kDataTypeLamp));
  EXPECT_TRUE(is_command(log[1], SCSI_SEND10, kDataTypeLamp));
  EXPECT_EQ(log[1].data_out, std::vector<BYTE>{0x01});
  // The emulator's warm-up is 0: the lamp now reports ready.
  EXPECT_TRUE(SetScanParameter(&param)) << gErrorCode;
}

TEST_F(ScannerTest, ParametersAreIgnoredWhileTheDriverJobRuns) {
  start();
  ScanParam param = record_of({});
  ASSERT_TRUE(SetScanParameter(&param));
  // While the driver job flag is set, SetScanParameter returns TRUE without sending anything or
  // storing the new record.
  ScannerPeer::inDriverJob() = TRUE;
  // A pixel count of 0 would normally be refused. Here it is accepted and ignored.
  ScanParam other = record_of({.pixels = 0});
  model().clear_log();
  EXPECT_TRUE(SetScanParameter(&other));
  EXPECT_TRUE(commands().empty());
  // The application record still holds the first call's 2548 pixels.
  EXPECT_EQ(ScannerPeer::ap().PixelNum, 2548);
  // The flag is cleared again so that the job state does not carry over.
  ScannerPeer::inDriverJob() = FALSE;
}

TEST_F(ScannerTest, FeederWithoutPaperIsRefused) {
  start(devsim::Mk900Profile::mk900_feeder());
  ScanParam param = record_of({});
  // The feeder is asked for, but the emulated feeder holds no paper.
  param.ScanMethod = kScanMethodFeederFront;
  EXPECT_FALSE(SetScanParameter(&param));
  EXPECT_EQ(gErrorCode, kErrNoPaper);
  const auto log = commands();
  ASSERT_FALSE(log.empty());
  // The refusal follows the media check, which is the last command sent.
  EXPECT_EQ(log.back().opcode(), SCSI_MEDIA_CHECK);
}

}  // namespace
