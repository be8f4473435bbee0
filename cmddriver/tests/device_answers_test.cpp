// The limits of the decoders of device answers: the INQUIRY length in 8 bits,
// READ lengths that one READ can carry, and an end of page that keeps no more
// than its READ asked for.
#include "cmddriver/device_answers.h"

#include <gtest/gtest.h>

#include "cmddriver/io_object.h"

namespace {

TEST(DeviceAnswersTest, InquiryLengthIsTheAnnouncedLengthInEightBitsUpToTheBuffer) {
  EXPECT_EQ(cmddriver::InquiryLength(155, kInquirySize), kInquirySize);
  EXPECT_EQ(cmddriver::InquiryLength(31, kInquirySize), 36);
  EXPECT_EQ(cmddriver::InquiryLength(200, kInquirySize), kInquirySize);
  EXPECT_EQ(cmddriver::InquiryLength(255, kInquirySize), 4);  // 5 + 255 wraps
}

TEST(DeviceAnswersTest, FormatsAnnounceNoMoreThanOneReadCarries) {
  struct Case {
    WORD pixels;
    BYTE bytes_per_channel;
    BYTE lines;
    DWORD calibration;
    DWORD raw;
  };
  const Case cases[] = {
      {7200, 1, 24, 172800, 172800},
      {7200, 2, 24, 345600, 345600},
      {65535, 2, 128, 16776960, 16514820},  // the largest calibration READ
      {65535, 2, 129, 0, 0},                // beyond 24 bits
      {0, 1, 24, 0, 0},
      {100, 0, 24, 0, 0},
      {100, 1, 2, 200, 0},  // no whole raw line of three channels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixels << " " << int(c.bytes_per_channel) << " " << int(c.lines));
    cmddriver::CaliFormat format{};
    format.pixelPerLine = c.pixels;
    format.bytesPerChannel = c.bytes_per_channel;
    format.LineCount = c.lines;
    EXPECT_EQ(cmddriver::CalibrationReadLength(format), c.calibration);
    EXPECT_EQ(cmddriver::RawDataReadLength(format), c.raw);
  }
}

TEST(DeviceAnswersTest, EndOfPageKeepsTheValidBytesOrOneLineWithinItsRead) {
  EXPECT_EQ(cmddriver::EndOfPageBytes(90000, 261600, 600), 90000u);
  EXPECT_EQ(cmddriver::EndOfPageBytes(0, 261600, 600), 600u);
  EXPECT_EQ(cmddriver::EndOfPageBytes(300000, 261600, 600), 261600u);
  EXPECT_EQ(cmddriver::EndOfPageBytes(0, 400, 600), 400u);
}

}  // namespace
