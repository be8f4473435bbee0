// The family-3 tagged parameter records: finding, reading and changing
// records in place, their bounds on streams that lie about their sizes, the
// dump of every value type and the tag names.
#include "cmddriver/variants/tag_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cmddriver/testing/scanner_fixture.h"

namespace cmddriver::testing {
namespace {

// Appends `value` little-endian, lowest byte first, as `bytes` bytes. For example, put(out,
// 0x1234, 4) appends 34 12 00 00.
void put(std::vector<BYTE>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// A record with a value of the given bytes; `size` overrides the size field.
std::vector<BYTE> record(DWORD tag, DWORD type, std::initializer_list<BYTE> value, int64_t size = -1) {
  // The layout is a 4-byte tag, a 4-byte size, a 4-byte type and then the value, so a record's
  // value starts 12 bytes in.
  std::vector<BYTE> r;
  put(r, tag, 4);
  // A non-negative `size` replaces the real value length, which lets a test build a record whose
  // size field disagrees with its bytes.
  put(r, size >= 0 ? static_cast<uint64_t>(size) : value.size(), 4);
  put(r, type, 4);
  r.insert(r.end(), value);
  return r;
}

// Concatenates records back to back with no padding, so each record starts right where the
// previous value ends.
std::vector<BYTE> stream(std::initializer_list<std::vector<BYTE>> records) {
  std::vector<BYTE> s;
  for (const auto& r : records) s.insert(s.end(), r.begin(), r.end());
  return s;
}

TEST(TagRecords, FindsOnlyWholeRecordsInsideTheStream) {
  std::vector<BYTE> s = stream({record(1, 1, {'A', 'B'}), record(2, 2, {7}), record(3, 3, {1, 2})});
  // Record 2 starts at 14: the first record's 12-byte header plus its 2-byte value.
  EXPECT_EQ(FindTagRecord(s.data(), s.size(), 2), s.data() + 14);
  EXPECT_EQ(FindTagRecord(s.data(), s.size(), 9), nullptr);
  EXPECT_EQ(FindTagRecord(s.data(), 0, 1), nullptr);
  // A null stream is not walked, whatever length it claims.
  EXPECT_EQ(FindTagRecord(static_cast<BYTE*>(nullptr), 100, 1), nullptr);
  // The stream ends inside the last record's value: that record is not found.
  EXPECT_EQ(FindTagRecord(s.data(), s.size() - 1, 3), nullptr);

  // A second record that claims more bytes than remain (also a size near
  // 2^32, which would wrap a 32-bit step) ends the walk; the walk reads
  // nothing outside the exact-size copy the address sanitizer watches.
  for (uint64_t claimed : {uint64_t{100}, uint64_t{0xFFFFFFF8}}) {
    SCOPED_TRACE(claimed);
    std::vector<BYTE> lying =
        stream({record(1, 2, {5}), record(2, 4, {1, 2, 3, 4}, static_cast<int64_t>(claimed)), record(3, 2, {9})});
    // A heap block of exactly the stream's size, so any read past its last byte lands outside the
    // allocation.
    const auto exact = std::make_unique<BYTE[]>(lying.size());
    std::memcpy(exact.get(), lying.data(), lying.size());
    EXPECT_EQ(FindTagRecord(exact.get(), lying.size(), 1), exact.get());
    EXPECT_EQ(FindTagRecord(exact.get(), lying.size(), 2), nullptr);
    EXPECT_EQ(FindTagRecord(exact.get(), lying.size(), 3), nullptr);
    // The walker hands out the first record, then stops at the lying second one instead of
    // skipping to the third.
    TagWalker walker(exact.get(), lying.size());
    EXPECT_NE(walker.next(), nullptr);
    EXPECT_EQ(walker.next(), nullptr);
  }
}

TEST(TagRecords, ScalarsReadAndWriteByTheirTypesWidth) {
  struct Case {
    DWORD type;
    std::initializer_list<BYTE> value;
    uint64_t expected;
  } cases[] = {
      {8, {0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFFFFEull},  // sign-extended: -2
      {4, {0xFE, 0xFF, 0xFF, 0xFF}, 4294967294u},
      {7, {0xFF, 0xFF}, 65535},
      {6, {0x80, 0xAA}, 0x80},
      {9, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull},
      {5, {1}, 0},  // shorter than its type: not of that kind
      {1, {'7'}, 0},
      {302, {1, 2, 3}, 0},
      {77, {1, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each record has tag 1 and the exact value size, so only the type changes between cases.
    EXPECT_EQ(GetTagScalar(record(1, c.type, c.value).data()), c.expected);
  }
  EXPECT_EQ(GetTagScalar(nullptr), 0u);

  // A one-byte record followed by a guard byte 0xEE, which shows whether the write stays inside
  // the value.
  std::vector<BYTE> byte = stream({record(1, 2, {0}), {0xEE}});
  SetTagScalar(byte.data(), 0x1234);
  // A one-byte type keeps only the low byte of 0x1234, and the guard at index 13 is untouched.
  EXPECT_EQ(byte[12], 0x34);
  EXPECT_EQ(byte[13], 0xEE);
  std::vector<BYTE> word = record(1, 7, {0, 0, 0});
  SetTagScalar(word.data(), 0xABCDEF);
  // Type 7 writes two bytes: 0xABCDEF becomes EF CD, and the third value byte stays 0.
  EXPECT_EQ(word, record(1, 7, {0xEF, 0xCD, 0}));
  std::vector<BYTE> wide = record(1, 9, {0, 0, 0, 0, 0, 0, 0, 0});
  SetTagScalar(wide.data(), 0x0102030405060708ull);
  EXPECT_EQ(GetTagScalar(wide.data()), 0x0102030405060708ull);
  std::vector<BYTE> short_value = record(1, 5, {9});
  const std::vector<BYTE> before = short_value;
  // The value is shorter than its type, so the write changes nothing. A null record is ignored as
  // well.
  SetTagScalar(short_value.data(), 0xFFFF);
  SetTagScalar(nullptr, 1);
  EXPECT_EQ(short_value, before);
}

TEST(TagRecords, ElementsExistOnlyWhollyInsideTheValue) {
  // Three 16-bit little-endian elements: 1, 2 and 3.
  const std::vector<BYTE> words = record(1, 103, {1, 0, 2, 0, 3, 0});
  uint64_t out = 0;
  EXPECT_TRUE(GetTagArrayItem(TagValue(words.data()), 103, 2, 6, &out));
  EXPECT_EQ(out, 3u);
  // Index 3 would need bytes 6 and 7 of a 6-byte value. Negative indexes are refused too.
  EXPECT_FALSE(GetTagArrayItem(TagValue(words.data()), 103, 3, 6, &out));
  EXPECT_FALSE(GetTagArrayItem(TagValue(words.data()), 103, -1, 6, &out));
  // A 5-byte array of 32-bit elements holds one element, not two.
  const std::vector<BYTE> five = record(1, 104, {1, 0, 0, 0, 2});
  EXPECT_TRUE(GetTagArrayItem(TagValue(five.data()), 104, 0, 5, &out));
  EXPECT_FALSE(GetTagArrayItem(TagValue(five.data()), 104, 1, 5, &out));
  // A float element fills only the low half; fractions give nothing.
  const std::vector<BYTE> floats = record(1, 111, {0x00, 0x00, 0x80, 0x3F});
  // The high half is preset so the check shows which bits the read overwrites.
  out = 0xAAAAAAAA00000000ull;
  EXPECT_TRUE(GetTagArrayItem(TagValue(floats.data()), 111, 0, 4, &out));
  // The low 32 bits now hold the float's bit pattern 0x3F800000, and the preset high half
  // survives.
  EXPECT_EQ(out, 0xAAAAAAAA3F800000ull);
  // Type 110, which the dump prints as a fraction, yields no element. Neither does type 12.
  EXPECT_FALSE(GetTagArrayItem(TagValue(floats.data()), 110, 0, 8, &out));
  EXPECT_FALSE(GetTagArrayItem(TagValue(floats.data()), 12, 0, 8, &out));

  std::vector<BYTE> bytes = record(1, 106, {0, 0});
  // Byte elements keep only the low byte of 0x1FF. Index 2 of a 2-byte value fails.
  EXPECT_TRUE(SetTagArrayItem(bytes.data(), 1, 2, 0x1FF));
  EXPECT_EQ(bytes, record(1, 106, {0, 0xFF}));
  EXPECT_FALSE(SetTagArrayItem(bytes.data(), 2, 2, 1));
  std::vector<BYTE> fivew = record(1, 104, {0, 0, 0, 0, 0});
  // Five bytes hold one 32-bit element, so index 1 does not exist.
  EXPECT_FALSE(SetTagArrayItem(fivew.data(), 1, 5, 1));
  // Records of other types are left alone and the call succeeds.
  for (DWORD type : {DWORD{1}, DWORD{302}}) {
    std::vector<BYTE> other = record(1, type, {1, 2, 3});
    const std::vector<BYTE> kept = other;
    // Such a call reports success without touching the record.
    EXPECT_TRUE(SetTagArrayItem(other.data(), 0, 3, 0xFF));
    EXPECT_EQ(other, kept);
  }
}

TEST(TagRecords, RangeMaxWritesOnlyItsFieldWidth) {
  // Three 16-bit fields: min 75, max 0x0258 = 600 and step 25.
  const std::vector<BYTE> range = record(1, 303, {75, 0, 0x58, 0x02, 25, 0});
  // The preset high bits show that only the 16-bit field width is written.
  uint64_t out = 0xFFFFFFFFFFFF0000ull;
  EXPECT_TRUE(GetTagRangeMax(TagValue(range.data()), 303, 6, &out));
  EXPECT_EQ(out, 0xFFFFFFFFFFFF0000ull | 600);
  // A range of three 16-bit fields needs 6 bytes.
  EXPECT_FALSE(GetTagRangeMax(TagValue(range.data()), 303, 5, &out));  // three fields do not fit
  EXPECT_FALSE(GetTagRangeMax(TagValue(range.data()), 103, 6, &out));
  // Three 64-bit fields: min 1, max with only byte 15 set, and step 2.
  const std::vector<BYTE> wide =
      record(1, 305, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(GetTagRangeMax(TagValue(wide.data()), 305, 24, &out));
  EXPECT_EQ(out, 0x0100000000000000ull);
}

TEST(TagRecords, NamesOfBothStreams) {
  EXPECT_STREQ(GetDeviceInfoTagName(1), "VendorName");
  EXPECT_STREQ(GetDeviceInfoTagName(25), "FlatbedYRes");
  EXPECT_STREQ(GetDeviceInfoTagName(32), "ADFXRes");
  EXPECT_STREQ(GetDeviceInfoTagName(34), "DeviceInfo_DuplexTransferMode");
  // Gaps inside the table, values past its end, and NVRAM-range tags all fall back to the same
  // text.
  for (DWORD unnamed : {0u, 26u, 31u, 35u, 0x10001u}) {
    EXPECT_STREQ(GetDeviceInfoTagName(unnamed), "Unknown DeviceInformation TAG!") << unnamed;
  }
  EXPECT_STREQ(GetNvramTagName(0x10001), "SerialNumber");
  EXPECT_STREQ(GetNvramTagName(0x10018), "FlatbedDensitiesR");
  EXPECT_STREQ(GetNvramTagName(0x10051), "DUPLEXdownDensitiesR");
  EXPECT_STREQ(GetNvramTagName(0x1005C), "DUPLEXdownPregammaSampleGray_STD");
  // The NVRAM table covers 0x10001 through 0x1005C; 0x10000, 0x1005D and device-information tags
  // are unknown there.
  for (DWORD unnamed : {0x10000u, 0x1005Du, 1u}) EXPECT_STREQ(GetNvramTagName(unnamed), "Unknown NVRAM TAG") << unnamed;
}

class TagDumpTest : public ScannerTest {
 protected:
  std::string dump(const std::vector<BYTE>& s, TagStream kind = TagStream::device_information) {
    // Only the log written by this dump is returned, measured from the log length before the call.
    const size_t before = log_text().size();
    DumpTagStream(s.data(), s.size(), kind);
    std::string text = log_text().substr(before);
    // Carriage returns are dropped so the expectations can match on '\n' alone.
    std::erase(text, '\r');
    return text;
  }
};

TEST_F(TagDumpTest, EachTypeIsWrittenInItsForm) {
  // 25 bytes are dumped in hex, ten per line, each byte followed by a space, so the last line
  // holds five bytes.
  std::initializer_list<BYTE> bytes25 = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                         13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const std::string arrays = dump(stream({record(7, 102, bytes25)}));
  EXPECT_NE(arrays.find("    pTagHeader->dwTagIndex=0x00007 (XResolution)"), std::string::npos) << arrays;
  EXPECT_NE(arrays.find("    pTagHeader->dwDataType=102"), std::string::npos);
  EXPECT_NE(arrays.find("    pTagHeader->dwDataSize=25"), std::string::npos);
  EXPECT_NE(arrays.find("    Data (hex):\n"), std::string::npos);
  EXPECT_NE(arrays.find("           00 01 02 03 04 05 06 07 08 09 \n"), std::string::npos) << arrays;
  EXPECT_NE(arrays.find("           0A 0B 0C 0D 0E 0F 10 11 12 13 \n"), std::string::npos);
  EXPECT_NE(arrays.find("           14 15 16 17 18 \n"), std::string::npos);

  struct Case {
    std::vector<BYTE> record;
    const char* line;
  } cases[] = {
      {record(2, 1, {'V', '3', '0'}), "    Data: V30\n"},  // unterminated: exactly its bytes
      {record(3, 2, {200}), "    Data: 200\n"},
      {record(4, 4, {0x34, 0x12, 0x05, 0}), "    Data: 4660\n"},  // the first 16 bits
      {record(5, 10, {3, 0, 0, 0, 4, 0, 0, 0}), "    Data: 3/4\n"},
      {record(6, 11, {0x00, 0x00, 0xC0, 0x3F}), "    Data: 1.500000\n"},
      {record(8, 107, {0x34, 0x12}), "           1234 \n"},
      {record(9, 105, {1, 0, 0, 0, 0, 0, 0, 0}), "          0000000000000001 \n"},
      {record(10, 110, {1, 0, 0, 0, 2, 0, 0, 0}), "          1/2 \n"},
      {record(11, 302, {1, 2, 3}), "    Data: min = 1, max = 2, step= 3\n"},
      {record(12, 304, {75, 0, 0, 0, 0x58, 2, 0, 0, 25, 0, 0, 0}), "    Data: min = 75, max = 600, step= 25\n"},
      {record(13, 4, {1}), "Unknown data type\n"},
      {record(14, 200, {}), "Unknown data type\n"},
  };
  for (const Case& c : cases) {
    // A record follows, so a value read past its size would show.
    const std::string text = dump(stream({c.record, record(99, 2, {'X'})}));
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line << " in\n" << text;
  }
  const std::string nvram =
      dump(stream({record(0x10011, 4, {0x84, 3, 0, 0}), record(0x1005D, 2, {1})}), TagStream::nvram);
  // Tags are printed as five lowercase hex digits.
  EXPECT_NE(nvram.find("dwTagIndex=0x10011 (PowerSavingTime)"), std::string::npos) << nvram;
  EXPECT_NE(nvram.find("dwTagIndex=0x1005d (Unknown NVRAM TAG)"), std::string::npos);
}

}  // namespace
}  // namespace cmddriver::testing
