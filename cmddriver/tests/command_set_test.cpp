// Command blocks of the command set, byte for byte, through a transport that
// records what it is asked to send and answers reads from a queue.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/testing/scan_param_builder.h"

namespace {

using cmddriver::testing::ScanParamBuilder;
using Bytes = std::vector<BYTE>;

// One DoIo call as the transport saw it. data_out stays empty unless the call wrote bytes, and
// read_len and byte_align are kept as passed.
struct Exchange {
  Bytes cdb;
  Bytes data_out;
  DWORD read_len;
  DWORD byte_align;
};

// Stands in for the device link so the tests can drive CIoObject's command methods and compare
// what reaches DoIo, byte for byte, with no device behind it.
class RecordingTransport : public CIoObject {
 public:
  const char* GetIOTypeName() override { return "USB"; }
  const char* GetDeviceName() override { return "USB"; }
  BOOL GetButtonState(BYTE*, DWORD) override { return TRUE; }
  // Each call is logged before it can fail, so a failing exchange still shows in log. On a write,
  // the outgoing bytes are taken from the same buffer that a read would fill.
  BOOL DoIo(BYTE* cdb, DWORD cdbLength, void* buffer, DWORD dwReadLen, DWORD dwWriteLen, DWORD ByteAlign) override {
    Exchange e{Bytes(cdb, cdb + cdbLength), {}, dwReadLen, ByteAlign};
    if (dwWriteLen != 0) e.data_out.assign(static_cast<BYTE*>(buffer), static_cast<BYTE*>(buffer) + dwWriteLen);
    log.push_back(e);
    // The count is taken after the push, so fail_at 2 fails the second exchange. The default 0
    // never matches, because log holds at least one entry by then. A failed exchange leaves
    // replies unconsumed.
    if (fail_at == static_cast<int>(log.size())) return FALSE;
    if (dwReadLen != 0 && !replies.empty()) {
      // At most dwReadLen bytes are copied. A shorter reply leaves the rest of the caller's buffer
      // as it was, and an empty queue leaves all of it untouched.
      std::memcpy(buffer, replies.front().data(), std::min<size_t>(dwReadLen, replies.front().size()));
      replies.pop_front();
    }
    return TRUE;
  }
  std::vector<Exchange> log;
  std::deque<Bytes> replies;
  int fail_at = 0;  // 1-based exchange that fails
};

// INQUIRY data of the MK900 profile as it comes off the wire.
Bytes mk900_inquiry() {
  const BYTE head[] = {0x06, 0x00, 0x02, 0x02, 0x9B, 0x00, 0x00, 0x00, 0x48, 0x41, 0x4C, 0x56, 0x4F, 0x52, 0x4E, 0x20,
                       0x50, 0x61, 0x67, 0x65, 0x6D, 0x6F, 0x6F, 0x72, 0x39, 0x30, 0x30, 0x20, 0x20, 0x20, 0x20, 0x20,
                       0x31, 0x2E, 0x30, 0x30, 0x00, 0x06, 0x06, 0x20, 0x02, 0x58, 0x02, 0x58, 0x02, 0x58, 0x02, 0x58,
                       0x00, 0x00, 0x58, 0x00, 0x01, 0x00, 0x04, 0x04, 0x08, 0x08, 0x08, 0x08, 0x03, 0x08, 0x80, 0x02,
                       0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00,
                       0x00, 0x0D, 0xF2, 0x13, 0xEC, 0x00, 0x00, 0x00, 0x00, 0x02, 0x58, 0x02, 0x02, 0x00, 0x00, 0x00};
  Bytes data(head, head + sizeof(head));
  // Brought to exactly kInquirySize, with zeros after the table, so every INQUIRY phase gets a
  // reply of the full size.
  data.resize(kInquirySize, 0);
  return data;
}

// The log must hold the eleven CDBs in call order. Ten-byte READ and SEND carry the length in
// bytes 6 to 8, most significant byte first. 128 gives 00 00 80, and the image read's 259896 =
// 0x03F738 gives 03 F7 38. Indexes 5, 7 and 8 are MediaCheck, the power-save send and the image
// read.
TEST(CommandBlocks, SixAndTenByteCommandsMatchTheWire) {
  RecordingTransport t;
  BYTE nvm[128] = {};
  BYTE power[2] = {0x00, 0x0F};
  BYTE media[1] = {};
  ASSERT_TRUE(t.TestUnitReady(0));
  ASSERT_TRUE(t.ReserveCommand(0));
  ASSERT_TRUE(t.ScanCmd(0));
  ASSERT_TRUE(t.ScanCmd(1));
  ASSERT_TRUE(t.ReleaseCmd(0));
  ASSERT_TRUE(t.MediaCheck(media, 0, 1));
  ASSERT_TRUE(t.SetReadCmd(kDataTypeNvm, nvm, 128, 0, kDefaultReadDtq, 0, 0, 1));
  ASSERT_TRUE(t.SetSendCmd(kDataTypePowerSave, power, 2, 0, 0, 0, 0, 1));
  ASSERT_TRUE(t.SetReadCmd(kDataTypeImage, nullptr, 259896, 0, kDefaultReadDtq, 0, 0, 2548));
  ASSERT_TRUE(t.SetSendCmd(kDataTypeNvmWrite, nvm, 128, 0, kNvmDriverDtq, 0, 0, 1));
  ASSERT_TRUE(t.SetReadCmd(kDataTypeFlashData, nvm, 64, 3, kDefaultReadDtq, 0, 0, 1));
  const std::vector<Bytes> expected = {
      {0x00, 0, 0, 0, 0, 0},
      {0x16, 0, 0, 0, 0, 0},
      {0x1B, 0, 0, 0, 0, 0x80},
      {0x1B, 0, 0, 0, 0, 0x40},
      {0x17, 0, 0, 0, 0, 0},
      {0x08, 0, 0, 0, 1, 0},
      {0x28, 0x00, 0x69, 0x00, 0x0A, 0x0D, 0x00, 0x00, 0x80, 0x00},
      {0x2A, 0x00, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
      {0x28, 0x00, 0x00, 0x00, 0x0A, 0x0D, 0x03, 0xF7, 0x38, 0x00},
      {0x2A, 0x00, 0x85, 0x00, 0x00, 0x14, 0x00, 0x00, 0x80, 0x00},
      {0x28, 0x00, 0x6B, 0x03, 0x0A, 0x0D, 0x00, 0x00, 0x40, 0x00},
  };
  ASSERT_EQ(t.log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(t.log[i].cdb, expected[i]) << "exchange " << i;
  EXPECT_EQ(t.log[5].read_len, 1u);
  EXPECT_EQ(t.log[7].data_out, (Bytes{0x00, 0x0F}));
  EXPECT_EQ(t.log[8].read_len, 259896u);
  EXPECT_EQ(t.log[8].byte_align, 2548u);
}

// 0x1000000 is one past the 24 bits of the length field. Both calls are refused before DoIo with
// kErrBadParameter. 0xFFFFFF, the largest length that fits, is accepted and encoded as FF FF FF.
TEST(CommandBlocks, LengthBeyondTwentyFourBitsIsRefusedAndNothingSent) {
  RecordingTransport t;
  gErrorCode = 0;
  EXPECT_FALSE(t.SetReadCmd(kDataTypeImage, nullptr, 0x1000000, 0, kDefaultReadDtq, 0, 0, 1));
  EXPECT_FALSE(t.SetSendCmd(kDataTypeMultifeedData, nullptr, 0x1000000, 0, kDefaultReadDtq, 0, 0, 1));
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(gErrorCode, kErrBadParameter);
  EXPECT_TRUE(t.SetReadCmd(kDataTypeImage, nullptr, 0xFFFFFF, 0, kDefaultReadDtq, 0, 0, 1));
  EXPECT_EQ(t.log.at(0).cdb, (Bytes{0x28, 0, 0, 0, 0x0A, 0x0D, 0xFF, 0xFF, 0xFF, 0}));
}

TEST(CommandBlocks, InquiryRunsTwoPhasesAndConvertsWordFields) {
  RecordingTransport t;
  const Bytes wire = mk900_inquiry();
  // Each phase takes one reply from the queue, so the two-phase INQUIRY needs two copies.
  t.replies = {wire, wire};
  BYTE data[kInquirySize];
  ASSERT_TRUE(t.Inquiry(data, kInquirySize, 0));
  ASSERT_EQ(t.log.size(), 2u);
  EXPECT_EQ(t.log[0].cdb, (Bytes{0x12, 0, 0, 0, 5, 0}));
  EXPECT_EQ(t.log[1].cdb, (Bytes{0x12, 0, 0, 0, 0xA0, 0}));
  WORD max_gray_x, flatbed_width;
  // memcpy reads the words in host order, so equality shows that Inquiry converted them from the
  // wire's order. inquiry_data() must hold the same converted copy.
  std::memcpy(&max_gray_x, data + 40, 2);
  std::memcpy(&flatbed_width, data + 81, 2);
  EXPECT_EQ(max_gray_x, 600);
  EXPECT_EQ(flatbed_width, 3570);
  EXPECT_EQ(std::memcmp(t.inquiry_data(), data, kInquirySize), 0);

  // Five bytes or less: one phase and no conversion.
  RecordingTransport short_t;
  short_t.replies = {wire};
  BYTE head[5];
  ASSERT_TRUE(short_t.Inquiry(head, 5, 0));
  EXPECT_EQ(short_t.log.size(), 1u);
  // Byte 4 is compared with the raw table value, because a single phase converts nothing.
  EXPECT_EQ(head[4], 0x9B);
}

// A line-art window of 2544 x 3300 pixels at 200 dpi. The later tests start from it and change one
// field at a time.
ScanParam letter_line_art() {
  return ScanParamBuilder().mode(kScanModeLineArt).area(2544, 3300, 200).pattern(1).highlight(255).build();
}

TEST(CommandBlocks, SetWindowMatchesTheDefaultLineArtWindow) {
  RecordingTransport t;
  t.replies = {mk900_inquiry(), mk900_inquiry()};
  BYTE inquiry[kInquirySize];
  ASSERT_TRUE(t.Inquiry(inquiry, kInquirySize, 0));
  // The INQUIRY gives SetWin the device's data. Clearing the log then leaves only the SET WINDOW
  // exchange to check.
  t.log.clear();
  const ScanParam p = letter_line_art();
  ASSERT_TRUE(t.SetWin(&p, 0));
  const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0x00, 0x00, 0x00, 0xC8, 0x00, 0xC8,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0xC0, 0x00, 0x00,
                          0x33, 0x90, 0x80, 0x80, 0x80, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x1D, 0x50, 0xFF, 0x00, 0x00, 0xD4, 0x08,
                          0x98, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(t.log.size(), 1u);
  // Byte 8 is 0x4F = 79, the size of the expected descriptor block sent as data_out.
  EXPECT_EQ(t.log[0].cdb, (Bytes{0x24, 0, 0, 0, 0, 0, 0, 0, 0x4F, 0}));
  EXPECT_EQ(t.log[0].data_out, expected);
}

TEST(CommandBlocks, WindowDescriptorRules) {
  RecordingTransport t;
  BYTE d[kWindowDescriptorSize];
  ScanParam colour = letter_line_art();
  colour.ScanMode = kScanModeColor;
  colour.BitsPerPixel = 24;
  colour.PixelNum = 0xB000;  // 3 × 0xB000 bytes per line needs byte 59
  // ParamToWindowDescription only fills d and sends nothing, as the empty log at the end checks.
  ASSERT_TRUE(t.ParamToWindowDescription(&colour, d, 1));
  EXPECT_EQ(d[25], 5);
  EXPECT_EQ(d[26], 8);
  EXPECT_EQ(d[42], 0x60);
  // 0xB000 x 3 = 0x21000 bytes a line, too many for 16 bits. Byte 59 must hold 0x02, and bytes 45
  // and 46 the low 0x1000.
  const DWORD bpl = 0xB000u * 3;
  EXPECT_EQ(d[59], static_cast<BYTE>(bpl >> 16));
  EXPECT_EQ((d[45] << 8) | d[46], static_cast<int>(bpl & 0xFFFF));
  EXPECT_EQ(d[63], 0x40);  // background scan

  ScanParam ycc = colour;
  ycc.ScanMode = kScanModeYcc;
  ycc.BitsPerPixel = 48;
  // YCC at 48 bits per pixel still gives 8 in byte 26, while plain colour at 48 bits gives 12.
  ASSERT_TRUE(t.ParamToWindowDescription(&ycc, d, 0));
  EXPECT_EQ(d[26], 8);
  EXPECT_EQ(d[32], 1);

  ScanParam deep = colour;
  deep.BitsPerPixel = 48;
  ASSERT_TRUE(t.ParamToWindowDescription(&deep, d, 0));
  EXPECT_EQ(d[26], 12);

  // JPEG: the compression code by ExtScanParam bit 0, the argument by mode.
  for (const WORD ext : {WORD{0}, WORD{1}}) {
    ScanParam jpeg = colour;
    jpeg.ScanMode = 8;
    jpeg.ExtScanParam = ext;
    ASSERT_TRUE(t.ParamToWindowDescription(&jpeg, d, 0));
    EXPECT_EQ(d[25], 5);
    EXPECT_EQ(d[32], ext != 0 ? 3 : 2);
    EXPECT_EQ(d[33], 2);
  }
  ScanParam jpeg_grey = colour;
  jpeg_grey.ScanMode = kScanModeJpegGray;
  ASSERT_TRUE(t.ParamToWindowDescription(&jpeg_grey, d, 0));
  EXPECT_EQ(d[25], 2);
  EXPECT_EQ(d[33], 4);

  // Halftone pattern outside 1..HalftoneNum selects the one past the device's patterns.
  ScanParam halftone = letter_line_art();
  halftone.ScanMode = kScanModeHalftone;
  halftone.HTPatternNo = 0;
  ASSERT_TRUE(t.ParamToWindowDescription(&halftone, d, 0));
  EXPECT_EQ(d[25], 1);
  EXPECT_EQ((d[27] << 8) | d[28], 0);  // HalftoneNum 0 in the zeroed INQUIRY copy: pattern 1

  // Multifeed stop (bit 3) together with continue (bit 10): the stop bit is dropped.
  ScanParam feeder = letter_line_art();
  feeder.ScanMethod = kScanMethodFeederFront;
  feeder.ExtScanParam = (1u << 15) | (1u << 10) | (1u << 3);
  ASSERT_TRUE(t.ParamToWindowDescription(&feeder, d, 0));
  EXPECT_EQ(d[57] & 0x40, 0x40);
  EXPECT_EQ(d[63] & 0x08, 0);
  EXPECT_EQ(d[42] & 0xC0, 0xC0);
  EXPECT_TRUE(t.log.empty());
}

TEST(CommandBlocks, UnknownScanModeSendsNothing) {
  // A new transport and a cleared gErrorCode for each mode, so each refusal and its empty log are
  // checked alone.
  for (BYTE mode : {5, 12, 200}) {
    RecordingTransport t;
    gErrorCode = 0;
    ScanParam p = letter_line_art();
    p.ScanMode = mode;
    EXPECT_FALSE(t.SetWin(&p, 0));
    EXPECT_EQ(gErrorCode, kErrScanModeUnknown);
    EXPECT_TRUE(t.log.empty());
  }
}

TEST(CommandBlocks, SendGammaChannels) {
  BYTE tables[3 * 256] = {};
  RecordingTransport all;
  // The first channel table is sent and the second one fails. SendGamma returns FALSE and sends
  // nothing after it.
  all.fail_at = 2;
  EXPECT_FALSE(all.SendGamma(tables, 256, 0));
  ASSERT_EQ(all.log.size(), 2u);  // stops after the failing table
  // Byte 5 carries the channel index (0, then 1), and bytes 7 and 8 carry 0x0100 = 256, the table
  // length.
  EXPECT_EQ(all.log[0].cdb, (Bytes{0x2A, 0, 0x81, 0, 0, 0, 0, 0x01, 0x00, 0}));
  EXPECT_EQ(all.log[1].cdb, (Bytes{0x2A, 0, 0x81, 0, 0, 1, 0, 0x01, 0x00, 0}));

  RecordingTransport green;
  // With 2, only the table at tables + 256 goes out, under index 1. Its first byte, 0x5A, shows
  // that the offset was applied.
  tables[256] = 0x5A;
  EXPECT_TRUE(green.SendGamma(tables, 256, 2));
  ASSERT_EQ(green.log.size(), 1u);
  EXPECT_EQ(green.log[0].cdb, (Bytes{0x2A, 0, 0x81, 0, 0, 1, 0, 0x01, 0x00, 0}));
  EXPECT_EQ(green.log[0].data_out.at(0), 0x5A);
}

}  // namespace
