// The family-4 fax image as a bitmap file: the bitmap headers as a pure
// table, WriteNullBMP, and ReadFaxImage against an x40 unit's fax for each
// bits per pixel (up to faxes far over a flash chunk), with its name, no fax,
// and a header that claims more rows or wider rows than the data hold
// (refused, leaving the file at the path as it was).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "cmddriver/variants/pyxar_bitmap.h"
#include "platform/byte_order.h"
#include "pyxar_fixture.h"

namespace cmddriver::testing {
namespace {

// Reads the whole file into bytes for comparison against built headers and rows.
std::vector<BYTE> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PyxarBitmap, HeadersByBitsPerPixel) {
  // Arguments are bits per pixel, two resolutions, width and height. 200 and 100 dpi give 7874 and
  // 3937 pixels per metre; 1728 pixels at 1 bit make 216-byte rows, so the image is 432 bytes
  // after the 54 header bytes and 2 palette entries (offset 62).
  const auto h = PyxarBitmapHeaders(1, 200, 100, 1728, 2);
  ASSERT_EQ(h.size(), 54u + 8);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 2), "BM");
  EXPECT_EQ(platform::load_le32(&h[2]), 54u + 8 + 432);  // two rows of 216 bytes
  EXPECT_EQ(platform::load_le32(&h[10]), 62u);
  EXPECT_EQ(platform::load_le32(&h[14]), 40u);
  EXPECT_EQ(platform::load_le32(&h[18]), 1728u);
  EXPECT_EQ(platform::load_le32(&h[22]), 2u);
  EXPECT_EQ(platform::load_le16(&h[26]), 1);
  EXPECT_EQ(platform::load_le16(&h[28]), 1);
  EXPECT_EQ(platform::load_le32(&h[30]), 0u);
  EXPECT_EQ(platform::load_le32(&h[34]), 432u);
  EXPECT_EQ(platform::load_le32(&h[38]), 7874u);
  EXPECT_EQ(platform::load_le32(&h[42]), 3937u);
  EXPECT_EQ(platform::load_le32(&h[46]), 2u);
  // The two palette entries are white, then black, each in BGRX order.
  EXPECT_EQ(std::vector<BYTE>(h.begin() + 54, h.end()), (std::vector<BYTE>{255, 255, 255, 0, 0, 0, 0, 0}));

  struct Case {
    WORD bits;
    DWORD width, row_bytes, entries;
  } cases[] = {{1, 9, 4, 2}, {4, 9, 8, 16}, {8, 5, 8, 256}, {24, 5, 16, 0}, {24, 4, 12, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 100 + c.width);
    EXPECT_EQ(PyxarBitmapRowBytes(c.bits, c.width), c.row_bytes);
    const auto b = PyxarBitmapHeaders(c.bits, 300, 300, c.width, 3);
    ASSERT_EQ(b.size(), 54 + 4 * c.entries);
    EXPECT_EQ(platform::load_le32(&b[34]), 3 * c.row_bytes);
    EXPECT_EQ(platform::load_le32(&b[46]), c.entries);
    if (c.bits == 4) {
      EXPECT_EQ(b[54 + 4 * 14], 224);
      EXPECT_EQ(b[54 + 4 * 15], 255);
    }
    if (c.bits == 8) {
      // The third byte of an entry is its red value in BGRX order.
      EXPECT_EQ(b[54 + 4 * 77 + 2], 77);
    }
  }
  // A bit depth of 2 has no layout here, so no header comes back.
  EXPECT_TRUE(PyxarBitmapHeaders(2, 300, 300, 8, 8).empty());
}

class PyxarFax : public PyxarTest {
 protected:
  void SetUp() override {
    PyxarTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_x40());
  }
  std::filesystem::path bitmap() const { return root_.path() / "fax.bmp"; }
};

TEST_F(PyxarFax, WriteNullBmpRefusesOtherBitDepths) {
  // A bit depth with no header makes no file; for 8 bits the file holds the header and palette
  // only, with no pixel rows.
  EXPECT_EQ(WriteNullBMP(bitmap().c_str(), 2, 300, 300, 8, 8), 0);
  EXPECT_FALSE(std::filesystem::exists(bitmap()));
  EXPECT_EQ(WriteNullBMP(bitmap().c_str(), 8, 300, 300, 8, 8), 1);
  EXPECT_EQ(file_bytes(bitmap()), PyxarBitmapHeaders(8, 300, 300, 8, 8));
}

TEST_F(PyxarFax, FaxIsWrittenAsABitmapFileByteForByte) {
  struct Case {
    WORD bits;
    DWORD width, height, device_row;
  } cases[] = {{1, 1728, 2, 216},
               {4, 9, 3, 5},
               {8, 10, 3, 10},
               {24, 5, 3, 15},
               // Faxes of 90,052 and 180,052 bytes: one read each, far over a flash chunk.
               {8, 300, 300, 300},
               {24, 200, 300, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits * 10000 + c.width);
    // The control sets the unit's fax: bits, width, height, the two resolutions and the name.
    ASSERT_EQ(model().control("fax " + std::to_string(c.bits) + " " + std::to_string(c.width) + " " +
                              std::to_string(c.height) + " 200 100 FAX" + std::to_string(c.bits)),
              "ok");
    char name[40];
    // '#' filler shows ReadFaxImage writes the name's characters and nothing after them, not even
    // a terminator.
    std::memset(name, '#', sizeof(name));
    ASSERT_TRUE(ReadFaxImage(const_cast<char*>(bitmap().c_str()), name)) << gErrorCode;
    const std::string expected_name = "FAX" + std::to_string(c.bits);
    EXPECT_EQ(std::string(name, expected_name.size()), expected_name);
    EXPECT_EQ(name[expected_name.size()], '#');

    std::vector<BYTE> expected = PyxarBitmapHeaders(c.bits, 200, 100, c.width, c.height);
    const DWORD row_bytes = PyxarBitmapRowBytes(c.bits, c.width);
    // The header's height is positive, so rows are stored bottom-up: the device's last row comes
    // first.
    for (DWORD r = c.height; r-- > 0;) {
      std::vector<BYTE> row(row_bytes);
      // Each device row holds device_row bytes of the emulator's pattern; the rest of the padded
      // row stays zero. For example, 9 pixels at 4 bits give 5 data bytes and 3 pad bytes.
      for (DWORD k = 0; k < c.device_row; ++k) row[k] = static_cast<BYTE>(r * 31 + k * 7 + 1);
      if (c.bits == 24) {
        // Each three-byte pixel's first and third bytes are swapped, since bitmap pixels store
        // blue first.
        for (DWORD p = 0; p + 3 <= c.device_row; p += 3) std::swap(row[p], row[p + 2]);
      }
      expected.insert(expected.end(), row.begin(), row.end());
    }
    EXPECT_TRUE(file_bytes(bitmap()) == expected);
  }
}

TEST_F(PyxarFax, NoFaxWritesNothingAndLongNamesStayInTheirBytes) {
  // With no fax, the call still succeeds but makes no file and leaves the name untouched.
  ASSERT_EQ(model().control("fax none"), "ok");
  char name[40];
  std::memset(name, '#', sizeof(name));
  EXPECT_TRUE(ReadFaxImage(const_cast<char*>(bitmap().c_str()), name)) << gErrorCode;
  EXPECT_FALSE(std::filesystem::exists(bitmap()));
  EXPECT_EQ(std::string(name, sizeof(name)), std::string(sizeof(name), '#'));

  const std::string thirty_six(36, 'N');
  // A 36-character name fills exactly 36 bytes of the buffer, leaving the last four as they were.
  ASSERT_EQ(model().control("fax 8 4 2 200 200 " + thirty_six), "ok");
  ASSERT_TRUE(ReadFaxImage(const_cast<char*>(bitmap().c_str()), name)) << gErrorCode;
  EXPECT_EQ(std::string(name, 36), thirty_six);
  EXPECT_EQ(std::string(name + 36, 4), "####");
}

// A refused fax changes nothing at its path: no file is made, and a file
// already there keeps its bytes.
TEST_F(PyxarFax, HeaderClaimingMoreThanTheDataIsRefusedAndTheFileLeftAsItWas) {
  const char* faxes[] = {
      "fax 8 16 4 200 200 SHORT claim 400",           // more rows
      "fax 8 16 4 200 200 WIDE claim-width 4000000",  // rows wider than the device's
  };
  const std::vector<BYTE> earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const char* fax : faxes) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(fax) + (existing ? ", over an earlier file" : ", no file"));
      std::filesystem::remove(bitmap());
      // The earlier 7-byte file must survive a refused read, neither truncated nor overwritten.
      if (existing) std::ofstream(bitmap(), std::ios::binary).write(reinterpret_cast<const char*>(earlier.data()), 7);
      ASSERT_EQ(model().control(fax), "ok");
      char name[40] = {};
      EXPECT_FALSE(ReadFaxImage(const_cast<char*>(bitmap().c_str()), name));
      // Both claims are refused with kErrNoDevice.
      EXPECT_EQ(gErrorCode, kErrNoDevice);
      if (existing) {
        EXPECT_EQ(file_bytes(bitmap()), earlier);
      } else {
        EXPECT_FALSE(std::filesystem::exists(bitmap()));
      }
    }
  }
}

}  // namespace
}  // namespace cmddriver::testing
