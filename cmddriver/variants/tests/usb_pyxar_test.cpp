// CUSB_Pyxar against an x40 unit through the still-image layer: the command
// blocks and data as the unit sees them, the image READ fetched in parts,
// the window descriptor, the sense path and the transport's failures.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "cmddriver/byte_order.h"
#include "cmddriver/data_types.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/io_object.h"
#include "cmddriver/testing/scan_param_builder.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

// Copies a raw byte range into a vector so that gtest can compare it with an expected vector and
// print both when they differ.
std::vector<BYTE> bytes_of(const BYTE* data, size_t size) { return {data, data + size}; }

// Reads a WORD in host byte order through memcpy, so the pointer may be unaligned; used to check
// that the kept INQUIRY copy stores multi-byte fields in host order.
WORD host16(const BYTE* data) {
  WORD value;
  std::memcpy(&value, data, sizeof(value));
  return value;
}

TEST(PyxarReadBlock, LengthFieldByDataType) {
  struct Case {
    WORD type;
    DWORD length;
    std::vector<BYTE> block;
  } cases[] = {
      {0x00, 0x12345678, {0x28, 0, 0x00, 0, 0x0A, 0x0D, 0x12, 0x34, 0x56, 0x78}},
      {0x00, 150000, {0x28, 0, 0x00, 0, 0x0A, 0x0D, 0x00, 0x02, 0x49, 0xF0}},
      {0x69, 128, {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0x00, 0x00, 0x80, 0x00}},
      {0x69, 0xFFFFFF, {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0xFF, 0xFF, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    BYTE cdb[kCdbSize];
    // The table expects opcode 0x28 in byte 0, the data type in byte 2 and the read qualifier as
    // 0x0A 0x0D in bytes 4–5. The length sits big-endian in bytes 6–9 for type 0x00, e.g. 150000 =
    // 0x0249F0 gives 00 02 49 F0. For type 0x69 it sits in bytes 6–8 with byte 9 left zero.
    BuildPyxarReadBlock(cdb, c.type, c.length, 0, kDefaultReadDtq, 0);
    EXPECT_EQ(bytes_of(cdb, kCdbSize), c.block);
  }
  BYTE cdb[kCdbSize];
  // The other arguments' places: the last argument goes in byte 1, the fourth in byte 3 and the
  // qualifier 0x0102 big-endian in bytes 4–5; only these six bytes are compared.
  BuildPyxarReadBlock(cdb, 0x6B, 16, 7, 0x0102, 3);
  EXPECT_EQ(bytes_of(cdb, 6), (std::vector<BYTE>{0x28, 3, 0x6B, 7, 0x01, 0x02}));
}

// The descriptor of `p` over an INQUIRY copy with two halftone patterns.
std::vector<BYTE> descriptor(const ScanParam& p, BYTE background = 0, BYTE ability_ex3 = 0) {
  // The INQUIRY copy is zero apart from the halftone count and ability byte, so each descriptor
  // byte depends only on `p`, `background` and `ability_ex3`.
  BYTE inquiry[kInquirySize] = {};
  inquiry[kInqHalftoneNum] = 2;
  inquiry[kInqAbilityEx3] = ability_ex3;
  // The 0xEE fill shows which bytes the builder leaves unwritten, and whether it writes anything
  // on failure.
  std::vector<BYTE> d(kWindowDescriptorSize, 0xEE);
  EXPECT_TRUE(BuildPyxarWindowDescriptor(p, inquiry, background, d.data())) << gErrorCode;
  return d;
}

// Reads a big-endian field of `width` bytes at `offset` in the descriptor.
DWORD be(const std::vector<BYTE>& d, size_t offset, size_t width) { return load_be(&d[offset], width); }

TEST(PyxarWindow, GeometryFollowsPixelsLengthAndResolution) {
  const ScanParam p = ScanParamBuilder().mode(kScanModeColor).pixels(2550, 3300).resolution(300, 300).build();
  ScanParam q = p;
  q.Length = 3300;
  q.Left = 10;
  q.Top = 20;
  // Offsets 6, 10, 14 and 18 hold left, top, width and length at four times the 300 dpi values (10
  // → 40, 20 → 80, 2550 → 10200). The length 13224 is 4 × 3306, the line count at offset 47, six
  // lines more than the 3300 asked.
  const auto d = descriptor(q);
  EXPECT_EQ(be(d, 2, 2), 300u);
  EXPECT_EQ(be(d, 6, 4), 40u);
  EXPECT_EQ(be(d, 10, 4), 80u);
  EXPECT_EQ(be(d, 14, 4), 10200u);
  EXPECT_EQ(be(d, 18, 4), 13224u);
  EXPECT_EQ(be(d, 45, 2), 7650u);  // bytes per line
  EXPECT_EQ(be(d, 47, 2), 3306u);  // lines
  EXPECT_EQ(d[59], 0);
  EXPECT_EQ(d[60], 0);
  // At 600 dpi the line count follows Xres, whatever YRes asks.
  q.Xres = 600;
  q.YRes = 150;
  // PixelNum doubles with Xres, so the width stays 10200. Lines (6612 = 2 × 3306) and bytes per
  // line (15300 = 5100 × 3) double, while YRes 150 is ignored.
  q.PixelNum = 5100;
  const auto e = descriptor(q);
  EXPECT_EQ(be(e, 14, 4), 10200u);
  EXPECT_EQ(be(e, 47, 2), 6612u);
  EXPECT_EQ(be(e, 45, 2), 15300u);
  // Duplex on a device that scans one side after the other: twice the lines.
  q.ScanMethod = kScanMethodFeederDuplex;
  // 13224 is twice the 6612 lines of the 600 dpi window above.
  EXPECT_EQ(be(descriptor(q), 47, 2), 13224u);
}

// Each case starts from the same colour window and changes only what it lists, so each listed
// offset shows the effect of that one change.
TEST(PyxarWindow, ModeSourceFilterAndCapabilityBytes) {
  struct Case {
    const char* name;
    std::function<void(ScanParam&)> set;
    BYTE background;
    BYTE ability_ex3;
    std::vector<std::pair<size_t, BYTE>> bytes;  // descriptor offset, value
  } cases[] = {
      {"colour",
       [](ScanParam&) {},
       0,
       0,
       {{25, 5}, {26, 8}, {27, 0xFF}, {28, 0xFF}, {29, 0x03}, {32, 0}, {41, 20}, {42, 0x60}, {57, 0}, {63, 0}}},
      {"grey, red filter",
       [](ScanParam& p) {
         p.ScanMode = kScanModeGray;
         p.BitsPerPixel = 8;
         p.ColorFilter = 1;
       },
       0,
       0,
       {{25, 2}, {26, 8}, {27, 0xFF}, {42, 0x48}}},
      {"grey, no filter, device with true grey",
       [](ScanParam& p) {
         p.ScanMode = kScanModeGray;
         // Byte 42 is expected as 0x70 here only because ability_ex3 sets bit 0x80 in the INQUIRY
         // copy.
         p.ColorFilter = 0;
       },
       0,
       0x80,
       {{42, 0x70}}},
      {"line art inverted",
       [](ScanParam& p) {
         p.ScanMode = kScanModeLineArt;
         p.BitsPerPixel = 1;
         p.Invert = 1;
         p.ColorFilter = 4;
       },
       0,
       0,
       {{25, 0}, {26, 1}, {27, 0}, {28, 0}, {29, 0x83}, {42, 0x78}}},
      {"halftone, second pattern",
       [](ScanParam& p) {
         p.ScanMode = kScanModeHalftone;
         // Pattern number 2 is expected as 1 in byte 28. The next case keeps the builder's pattern
         // and expects 2, the pattern count set in the INQUIRY copy.
         p.HTPatternNo = 2;
       },
       0,
       0,
       {{25, 1}, {27, 0}, {28, 1}}},
      {"halftone, pattern past the device's",
       [](ScanParam& p) { p.ScanMode = kScanModeHalftone; },
       0,
       0,
       {{27, 0}, {28, 2}}},
      {"48 bits, speed 3, brightness and contrast",
       [](ScanParam& p) {
         p.BitsPerPixel = 48;
         p.ScanSpeed = 3;
         // Brightness and contrast are expected shifted by 128 into bytes 22 and 24: −28 → 100 and
         // 127 → 255.
         p.Brightness = -28;
         p.Contrast = 127;
       },
       0,
       0,
       {{26, 12}, {42, 0x63}, {22, 100}, {24, 255}}},
      {"YCbCr",
       [](ScanParam& p) { p.ScanMode = kScanModeYcc; },
       0,
       0,
       {{25, 5}, {26, 8}, {32, 1}, {33, 0}, {42, 0x60}}},
      {"JPEG colour 8", [](ScanParam& p) { p.ScanMode = 8; }, 0, 0, {{25, 5}, {32, 2}, {33, 2}, {42, 0x50}}},
      {"JPEG grey", [](ScanParam& p) { p.ScanMode = kScanModeJpegGray; }, 0, 0, {{25, 2}, {32, 2}, {33, 4}}},
      {"feeder front, continuous and multifeed",
       [](ScanParam& p) {
         p.ScanMethod = kScanMethodFeederFront;
         p.ExtScanParam = kExtScanValid | kExtScanContinuous | 0x0400 | 0x0010;
         // UltraSonicIntension is expected unchanged in byte 64 (9). The same extended bits on the
         // flatbed case below give zeros in bytes 57, 63 and 64.
         p.UltraSonicIntension = 9;
       },
       0,
       0,
       {{42, 0xE0}, {57, 0x44}, {63, 0x10}, {64, 9}}},
      {"feeder rear", [](ScanParam& p) { p.ScanMethod = kScanMethodFeederRear; }, 0, 0, {{42, 0xE0}, {57, 0x08}}},
      {"duplex", [](ScanParam& p) { p.ScanMethod = kScanMethodFeederDuplex; }, 0, 0, {{57, 0x10}}},
      {"transparency", [](ScanParam& p) { p.ScanMethod = kScanMethodTransparency; }, 0, 0, {{42, 0x60}, {49, 0x80}}},
      {"extended bits on the flatbed are not sent",
       [](ScanParam& p) { p.ExtScanParam = kExtScanValid | kExtScanContinuous | 0x0010; },
       0,
       0,
       {{57, 0}, {63, 0}, {64, 0}}},
      {"background scan", [](ScanParam& p) { p.BGline = 4; }, 1, 0, {{61, 4}, {63, 0x40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(300, 300, 300).build();
    // Filter 2 is the baseline the colour case expects as 0x60 in byte 42.
    p.ColorFilter = 2;
    c.set(p);
    const auto d = descriptor(p, c.background, c.ability_ex3);
    // The int casts make gtest print numbers rather than characters.
    for (const auto& [offset, value] : c.bytes) EXPECT_EQ(int(d[offset]), int(value)) << "byte " << offset;
  }
}

TEST(PyxarWindow, RefusesWhatItCannotExpress) {
  // Modes 5 and 12 must fail with kErrScanModeUnknown and leave the 0xEE buffer untouched, so the
  // mode is checked before any byte is written.
  for (const BYTE mode : {BYTE{5}, BYTE{12}}) {
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(300, 300, 300).build();
    p.ScanMode = mode;
    BYTE inquiry[kInquirySize] = {};
    std::vector<BYTE> d(kWindowDescriptorSize, 0xEE);
    // Cleared first so the expected error can only come from this call.
    gErrorCode = 0;
    EXPECT_FALSE(BuildPyxarWindowDescriptor(p, inquiry, 0, d.data()));
    EXPECT_EQ(gErrorCode, kErrScanModeUnknown);
    EXPECT_EQ(d, std::vector<BYTE>(kWindowDescriptorSize, 0xEE));
  }
}

class PyxarTransport : public PyxarTest {
 protected:
  void SetUp() override {
    PyxarTest::SetUp();
    // Every test of this fixture runs against a started x40 unit; a fatal failure here stops the
    // test before its body.
    ASSERT_NO_FATAL_FAILURE(start_x40());
  }
  // A window of `pixels` colour pixels and `lines` lines at 300 dpi, set and
  // scanned.
  void start_page(WORD pixels, WORD lines) {
    // ASSERTs in this helper return only from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(pixels, lines, 300).build();
    p.ColorFilter = 2;
    ASSERT_TRUE(transport().SetWin(&p, 0)) << gErrorCode;
    ASSERT_TRUE(transport().ScanCmd(0)) << gErrorCode;
  }
};

TEST_F(PyxarTransport, CommandBlocksAndDataAsTheUnitSeesThem) {
  BYTE inquiry[kInquirySize];
  ASSERT_TRUE(transport().Inquiry(inquiry, kInquirySize, 0));
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(300, 100, 300).build();
  ASSERT_TRUE(transport().SetWin(&p, 0));
  ASSERT_TRUE(transport().ScanCmd(1));
  ASSERT_TRUE(transport().ReleaseCmd(0));
  ASSERT_TRUE(transport().ScanCmd(0));
  ASSERT_TRUE(transport().ReleaseCmd(0));
  BYTE nvm[128];
  ASSERT_TRUE(transport().SetReadCmd(kDataTypeNvm, nvm, sizeof(nvm), 0, kDefaultReadDtq, 1, 0, 1));

  const auto inquiries = sent(SCSI_INQUIRY);
  ASSERT_EQ(inquiries.size(), 1u);
  // INQUIRY asks for 96 bytes in byte 4, though the caller's buffer is kInquirySize.
  EXPECT_EQ(inquiries[0].cdb, (std::array<BYTE, 10>{0x12, 0, 0, 0, 96, 0, 0, 0, 0, 0}));
  EXPECT_EQ(inquiries[0].data_in_length, 96u);

  const auto windows = sent(SCSI_SET_WINDOW);
  ASSERT_EQ(windows.size(), 1u);
  // SET WINDOW's transfer length 70 is an 8-byte header (descriptor length 62 in its last byte)
  // plus the 62 descriptor bytes.
  EXPECT_EQ(windows[0].cdb, (std::array<BYTE, 10>{0x24, 0, 0, 0, 0, 0, 0, 0, 70, 0}));
  ASSERT_EQ(windows[0].data_out.size(), 70u);
  EXPECT_EQ(bytes_of(windows[0].data_out.data(), 8), (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 62}));
  std::vector<BYTE> expected(kWindowDescriptorSize);
  ASSERT_TRUE(BuildPyxarWindowDescriptor(p, transport().inquiry_data(), 0, expected.data()));
  // Only the first 62 bytes of the built descriptor are sent, so only these are compared.
  expected.resize(62);
  EXPECT_EQ(bytes_of(windows[0].data_out.data() + 8, 62), expected);

  const auto scans = sent(SCSI_SCAN);
  ASSERT_EQ(scans.size(), 2u);
  // ScanCmd(1) sets 0x40 in byte 5; ScanCmd(0) leaves it zero. Both send 1 in byte 4.
  EXPECT_EQ(scans[0].cdb, (std::array<BYTE, 10>{0x1B, 0, 0, 0, 1, 0x40, 0, 0, 0, 0}));
  EXPECT_EQ(scans[1].cdb, (std::array<BYTE, 10>{0x1B, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(scans[0].status, 0);

  const auto reads = sent(SCSI_READ10, kDataTypeNvm);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].cdb, (std::array<BYTE, 10>{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}));
  EXPECT_EQ(bytes_of(nvm, sizeof(nvm)), bytes_of(model().nvm().data(), 128));
}

TEST_F(PyxarTransport, InquiryIsKeptInHostOrderWithoutCalibrationPerPage) {
  // A unit that asks for a calibration per page.
  TerminateDriver();
  // The fixture's unit and driver state are torn down so the unit can be restarted with an altered
  // INQUIRY.
  unit_.reset();
  reset_driver_state();
  auto options = devsim::mk900_unit_options("x40");
  ASSERT_TRUE(options);
  // Sets bit 0x10 in INQUIRY byte 50, which the driver's kept INQUIRY is expected to clear
  // (AbilityEx1 and kept[50] == 0x08).
  options->profile.inquiry[50] |= 0x10;
  ASSERT_NO_FATAL_FAILURE(start_selected(std::move(*options)));
  EXPECT_EQ(ScannerPeer::inquiry().AbilityEx1 & 0x10, 0);

  BYTE reply[kInquirySize];
  ASSERT_TRUE(transport().Inquiry(reply, kInquirySize, 0));
  const BYTE* kept = transport().inquiry_data();
  EXPECT_EQ(host16(kept + 44), 600);   // MaxColorXRes
  EXPECT_EQ(host16(kept + 81), 3570);  // FlatbedMaxWidth
  EXPECT_EQ(host16(kept + 85), 2550);  // ADFMaxWidth
  EXPECT_EQ(kept[50], 0x08);
  // The reply matches the kept copy in its first 96 bytes and is zeroed beyond them.
  EXPECT_EQ(bytes_of(reply, 96), bytes_of(kept, 96));
  EXPECT_EQ(bytes_of(reply + 96, kInquirySize - 96), std::vector<BYTE>(kInquirySize - 96, 0));

  // A 5-byte buffer takes the first five bytes of the one exchange and
  // leaves the kept copy as it was.
  BYTE head[5];
  ASSERT_TRUE(transport().Inquiry(head, sizeof(head), 0));
  // 91 is the standard INQUIRY additional length of a 96-byte reply (96 − 5).
  EXPECT_EQ(head[4], 91);
  EXPECT_EQ(host16(transport().inquiry_data() + 44), 600);
  // Two INQUIRYs in all: each call sends its own exchange rather than answering from the kept
  // copy.
  EXPECT_EQ(sent(SCSI_INQUIRY).size(), 2u);
}

TEST_F(PyxarTransport, ImageReadIsFetchedInPartsOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(start_page(1000, 60));
  std::vector<BYTE> image(150000);
  model().clear_log();
  // The window has 60 lines of 3000 bytes; reading 150000 bytes takes the first 50.
  ASSERT_TRUE(transport().SetReadCmd(kDataTypeImage, image.data(), 150000, 0, kDefaultReadDtq, 0, 0, 1));
  const auto reads = sent(SCSI_READ10, kDataTypeImage);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].data_in_length, 150000u);
  // One READ(10) is received in parts of 61440 bytes: 61440 + 61440 + 27120 = 150000.
  EXPECT_EQ(reads[0].data_in_reads, (std::vector<uint32_t>{61440, 61440, 27120}));
  EXPECT_TRUE(image == pattern_sheet(0, 1000, 50));

  // A READ of another kind is one bulk read, and never longer than 24 bits.
  std::vector<BYTE> nvm(128);
  ASSERT_TRUE(transport().SetReadCmd(kDataTypeNvm, nvm.data(), 128, 0, kDefaultReadDtq, 0, 0, 1));
  EXPECT_EQ(sent(SCSI_READ10, kDataTypeNvm)[0].data_in_reads, (std::vector<uint32_t>{128}));
  model().clear_log();
  // 0x1000000 is one past the 24-bit maximum 0xFFFFFF, so the call fails before any command is
  // sent.
  EXPECT_FALSE(transport().SetReadCmd(kDataTypeNvm, nvm.data(), 0x1000000, 0, kDefaultReadDtq, 0, 0, 1));
  EXPECT_EQ(gErrorCode, kErrBadParameter);
  EXPECT_TRUE(commands().empty());
}

TEST_F(PyxarTransport, UnknownScanModeSendsNoWindow) {
  ScanParam p = ScanParamBuilder().mode(kScanModeColor).area(300, 100, 300).build();
  // Mode 5 is refused by the builder, so SetWin fails before sending anything.
  p.ScanMode = 5;
  EXPECT_FALSE(transport().SetWin(&p, 0));
  EXPECT_EQ(gErrorCode, kErrScanModeUnknown);
  EXPECT_TRUE(commands().empty());
}

TEST_F(PyxarTransport, CheckConditionIsTranslatedFromTheShortSense) {
  struct Case {
    const char* name;
    const char* fault;
    BOOL result;
    DWORD error;
  } cases[] = {
      {"end of page with its count", "short 10", FALSE, kErrEndOfPage},
      {"sense that says nothing", "sense 0 00 00 at 28:00", FALSE, kErrResource},
      {"recovered error", "sense 1 17 01 at 28:00", TRUE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fault(c.fault));
    ASSERT_NO_FATAL_FAILURE(start_page(100, 40));
    model().clear_log();
    gErrorCode = 0;
    // Both globals are reset per case so each case's expectations see only this read.
    gEOPTransfer = 0;
    // 100 colour pixels make 300-byte lines; the 40 asked lines give a 46-line window, six more as
    // in the geometry test.
    std::vector<BYTE> image(9000);  // 30 of the window's 46 lines
    EXPECT_EQ(transport().SetReadCmd(kDataTypeImage, image.data(), 9000, 0, kDefaultReadDtq, 0, 0, 1), c.result);
    EXPECT_EQ(gErrorCode, c.error);
    const auto senses = sent(SCSI_REQUEST_SENSE);
    ASSERT_EQ(senses.size(), 1u);
    // Sense is fetched with REQUEST SENSE asking for 22 bytes.
    EXPECT_EQ(senses[0].cdb, (std::array<BYTE, 10>{0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0}));
    if (c.error == kErrEndOfPage) {
      EXPECT_EQ(gEOPTransfer, 3000u);  // ten lines of 300 bytes
      EXPECT_TRUE(std::vector<BYTE>(image.begin(), image.begin() + 3000) == pattern_sheet(0, 100, 10));
    }
    // Each case releases the unit so the next case's window starts fresh.
    ASSERT_TRUE(transport().ReleaseCmd(0));
  }
}

TEST_F(PyxarTransport, FailedCommandWriteIsResetAndRepeatedOnce) {
  // Raises the log level so that the Reset lines counted below are written.
  set_debug_level(13);
  for (const DWORD state : {DWORD{CTRL_IDLE}, DWORD{CTRL_JOB}}) {
    SCOPED_TRACE(state);
    // The first failed block write is reset and repeated in both states.
    gCtrlState = state;
    model().clear_log();
    ASSERT_NO_FATAL_FAILURE(fault("cdb-write at 00"));
    EXPECT_TRUE(transport().TestUnitReady(0)) << gErrorCode;
    const auto tur = sent(SCSI_TEST_UNIT_READY);
    ASSERT_EQ(tur.size(), 2u);
    EXPECT_FALSE(tur[0].fault.empty());
    EXPECT_EQ(tur[1].status, 0);
    // Restored so the next iteration and the rest of the test start idle.
    gCtrlState = CTRL_IDLE;
  }
  // One CUSB_Pyxar reset per state and none at the CWinUSB layer.
  EXPECT_EQ(count_in(log_text(), "CUSB_Pyxar::Reset() = 1"), 2u);
  EXPECT_EQ(count_in(log_text(), "CWinUSB::Reset"), 0u);

  // A second failed write of the block ends the command.
  model().clear_log();
  ASSERT_NO_FATAL_FAILURE(fault("cdb-write at 00 every"));
  EXPECT_FALSE(transport().TestUnitReady(0));
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  // The block is sent twice, the first try and the single repeat, before the command fails with
  // kErrNoDevice.
  EXPECT_EQ(sent(SCSI_TEST_UNIT_READY).size(), 2u);
  // Cleared so the every-time fault does not reach later tests.
  model().clear_faults();
}

TEST_F(PyxarTransport, FailedStatusReadIsNotRepeated) {
  ASSERT_NO_FATAL_FAILURE(fault("transfer at 00"));
  EXPECT_FALSE(transport().TestUnitReady(0));
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  // A failed status read is sent once, unlike a failed block write.
  EXPECT_EQ(sent(SCSI_TEST_UNIT_READY).size(), 1u);
  // The fault was one-shot, so the next command succeeds on the same transport.
  EXPECT_TRUE(transport().TestUnitReady(0));
}

TEST_F(PyxarTransport, CancelEndsAStalledImageRead) {
  ::setenv("MK900_IO_WATCHDOG_MS", "0", 1);  // nothing but the cancel ends the READ
  ASSERT_NO_FATAL_FAILURE(start_page(1000, 60));
  ASSERT_NO_FATAL_FAILURE(fault("stall at 28:00"));
  TransferCancel& cancel = transport().transfer_cancel();
  // Armed before the read starts so the cancel below can reach it.
  cancel.arm();
  auto read = std::async(std::launch::async, [] {
    std::vector<BYTE> image(150000);
    const BOOL result = transport().SetReadCmd(kDataTypeImage, image.data(), 150000, 0, kDefaultReadDtq, 0, 0, 1);
    // gErrorCode is loaded in the worker thread right after the call, before the main thread can
    // change it.
    return std::pair<BOOL, DWORD>(result, gErrorCode.load());
  });
  // Waits until the unit has stalled the READ, so the cancel lands while it is in progress.
  ASSERT_TRUE(await_fault());
  cancel.cancel();
  // The 30-second bound turns a cancel that does not end the READ into a test failure instead of a
  // hang.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [result, error] = read.get();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, kErrNoDevice);
  EXPECT_EQ(sent(SCSI_READ10, kDataTypeImage).size(), 1u);  // not repeated
  cancel.disarm();
  // After disarm, the transport still carries a RELEASE.
  EXPECT_TRUE(transport().ReleaseCmd(0));
  ::unsetenv("MK900_IO_WATCHDOG_MS");
}

}  // namespace
}  // namespace cmddriver::testing
