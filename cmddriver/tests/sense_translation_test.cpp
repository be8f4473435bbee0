/*
 * Feeds hand-built fixed-format sense buffers straight to CIoObject::TranslateSenseData, with no
 * transport behind it, and checks the code each one yields. The first test walks every table pair
 * under the sense keys that leave the pair in charge. The second covers which response codes are
 * read at all and the keys that replace the pair's code. The third checks that both end-of-page
 * pairs store the transfer count in gEOPTransfer and three more values for GetEOPInfo, and that
 * other sense data leaves them unchanged. Each test builds its buffer with sense() and then
 * overwrites only the bytes it is about.
 */
#include <gtest/gtest.h>

#include <array>

#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"

namespace {

// Lays out fixed-format sense: response code in byte 0, sense key in byte 2, additional length 24
// in byte 7 (32 bytes in all), ASC and ASCQ in bytes 12 and 13. Bytes 3 to 6 and 22 to 31 stay
// zero unless a test fills them.
std::array<BYTE, kSenseSize> sense(BYTE key, BYTE asc, BYTE ascq, BYTE response = 0x70) {
  std::array<BYTE, kSenseSize> s{};
  s[0] = response;
  s[2] = key;
  s[7] = 24;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

// One expected translation: an ASC/ASCQ pair and the driver code it must give.
struct Row {
  BYTE asc, ascq;
  DWORD code;
};

TEST(SenseTranslation, EveryTablePairWithKeysThatKeepIt) {
  const Row rows[] = {
      {0x00, 0x00, 0},    {0x00, 0x06, 129},  {0x15, 0x01, 10},   {0x15, 0x02, 190},  {0x15, 0x03, 191},
      {0x15, 0x04, 179},  {0x1A, 0x00, 116},  {0x20, 0x00, 116},  {0x24, 0x00, 116},  {0x26, 0x00, 116},
      {0x26, 0x01, 116},  {0x26, 0x02, 116},  {0x2C, 0x02, 116},  {0x25, 0x00, 154},  {0x29, 0x00, 154},
      {0x2F, 0x00, 154},  {0x3D, 0x00, 154},  {0x43, 0x00, 154},  {0x44, 0x00, 154},  {0x44, 0x03, 154},
      {0x47, 0x00, 154},  {0x49, 0x00, 154},  {0x80, 0x06, 154},  {0x80, 0x07, 154},  {0x80, 0x08, 154},
      {0xA0, 0x01, 154},  {0x44, 0x01, 192},  {0x44, 0x02, 193},  {0x60, 0x00, 178},  {0x60, 0x01, 194},
      {0x60, 0x02, 195},  {0x62, 0x00, 176},  {0x80, 0x01, 103},  {0x80, 0x02, 104},  {0x80, 0x03, 105},
      {0x80, 0x04, 184},  {0x80, 0x05, 187},  {0x80, 0x09, 2025}, {0x80, 0x0D, 3201}, {0x80, 0x0E, 3202},
      {0x80, 0x0F, 3203}, {0x80, 0x10, 3204}, {0x80, 0x11, 3205}, {0x80, 0x12, 3206}, {0x80, 0x13, 3207},
      {0x80, 0x14, 3208}, {0x80, 0x15, 189},  {0x81, 0x00, 200},  {0x81, 0x01, 201},  {0x81, 0x02, 202},
      {0x81, 0x03, 203},  {0x81, 0x04, 204},  {0x81, 0x05, 205},  {0x81, 0x06, 206},  {0x81, 0x07, 207},
      {0x81, 0x08, 208},  {0x90, 0x00, 162},  {0x04, 0x01, 123},  {0x80, 0x0A, 123},  {0x81, 0x09, 123},
  };
  for (const Row& row : rows) {
    // Keys 0, 3, 4 and 6 never replace the pair's code, so each row must translate the same under
    // all four. Keys 2, 5 and 0x0B do replace it and are tested separately.
    for (BYTE key : {0, 3, 4, 6}) {
      const auto s = sense(key, row.asc, row.ascq);
      // Called statically with a null first argument, so the result here comes from the buffer
      // alone.
      EXPECT_EQ(CIoObject::TranslateSenseData(nullptr, s.data()), row.code)
          << std::hex << int(row.asc) << "/" << int(row.ascq) << " key " << int(key);
    }
  }
}

TEST(SenseTranslation, ResponseCodesAndOverridingKeys) {
  struct Case {
    BYTE response, byte2, asc, ascq;
    DWORD code;
  } cases[] = {
      {0x70, 0x00, 0x15, 0x01, 10},  {0xF0, 0x00, 0x15, 0x01, 10},  {0x7F, 0x00, 0x15, 0x01, 10},
      {0x71, 0x00, 0x15, 0x01, 0},   {0x00, 0x00, 0x15, 0x01, 0},   {0x70, 0x02, 0x15, 0x01, 101},
      {0x70, 0x02, 0x00, 0x00, 101}, {0x70, 0x05, 0x24, 0x00, 159}, {0x70, 0x45, 0x24, 0x00, 158},
      {0x70, 0x0B, 0x00, 0x00, 159}, {0x70, 0x25, 0x80, 0x04, 159},
  };
  // Response codes 0x70, 0xF0 and 0x7F are read as fixed format and give the pair's code. 0x71 and
  // 0x00 give 0, even for a pair that would otherwise give 10.
  for (const Case& c : cases) {
    auto s = sense(0, c.asc, c.ascq, c.response);
    // Byte 2 is replaced whole so its high bits reach the translation. 0x45 is key 5 with bit 0x40
    // and gives 158. 0x25 is key 5 with bit 0x20 and gives 159, even over the pair 80/04.
    s[2] = c.byte2;
    EXPECT_EQ(CIoObject::TranslateSenseData(nullptr, s.data()), c.code)
        << std::hex << int(c.response) << " " << int(c.byte2);
  }
}

TEST(SenseTranslation, EndOfPageValuesAreKeptForBothEndOfPageCodes) {
  for (BYTE ascq : {0x04, 0x15}) {
    // Cleared on each pass so the second ASCQ must store the value itself rather than leave the
    // first one's.
    gEOPTransfer = 0;
    auto s = sense(0, 0x80, ascq, 0xF0);
    const BYTE tail[] = {0x01, 0xA2, 0x08};
    // Bytes 3 to 6 hold the big-endian transfer count 00 01 A2 08, which is 0x1A208 = 65536 +
    // 41480 = 107016.
    s[3] = 0x00, s[4] = tail[0], s[5] = tail[1], s[6] = tail[2];
    s[22] = 0x01, s[23] = 0x02, s[24] = 0x03;                // value 2, 24 bits
    s[25] = 0x04, s[26] = 0x05, s[27] = 0x06;                // value 3, 24 bits
    s[28] = 0x07, s[29] = 0x08, s[30] = 0x09, s[31] = 0x0A;  // value 1, 32 bits
    CIoObject::TranslateSenseData(nullptr, s.data());
    EXPECT_EQ(gEOPTransfer, 107016u);
    DWORD v1, v2, v3;
    // Reads back the values stored at translation: v1 from bytes 28 to 31, v2 from bytes 22 to 24
    // and v3 from bytes 25 to 27, each big-endian.
    CIoObject::GetEOPInfo(nullptr, &v1, &v2, &v3);
    EXPECT_EQ(v1, 0x0708090Au);
    EXPECT_EQ(v2, 0x010203u);
    EXPECT_EQ(v3, 0x040506u);
  }
  // Other sense data leaves them alone.
  const auto jam = sense(3, 0x80, 0x01);
  // Key 3 with 80/01 is not an end-of-page pair, so gEOPTransfer must still hold 107016 from the
  // last pass.
  CIoObject::TranslateSenseData(nullptr, jam.data());
  EXPECT_EQ(gEOPTransfer, 107016u);
}

}  // namespace
