// The container reader over global blocks built here, and the number type
// with its unit conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "launcher/twain_containers.h"
#include "launcher/twain_result.h"
#include "platform/global_memory.h"

namespace twaintest {
namespace {

// A global block of `size` bytes, zero-filled, written field by field and
// freed with the object.
class Block {
 public:
  // Zero-filled, so bytes that At never writes read as zero, such as an enumeration's default
  // index at offset 10.
  explicit Block(size_t size) : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)) {}
  // Moving empties the source, so only one Block frees the handle when the builders return by
  // value.
  Block(Block&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (handle_) GlobalFree(handle_);
  }
  template <class T>
  Block& At(size_t offset, T value) {
    // Locks the block for each write; offset plus sizeof value must stay within the block's size.
    // Returning *this lets the writes chain.
    auto* data = static_cast<TW_UINT8*>(GlobalLock(handle_));
    std::memcpy(data + offset, &value, sizeof value);
    GlobalUnlock(handle_);
    return *this;
  }
  TW_HANDLE handle() const { return handle_; }

 private:
  TW_HANDLE handle_;
};

Block OneValue(TW_UINT16 type, TW_UINT32 item) {
  Block block(sizeof(TW_ONEVALUE));
  // The item type fills the first two bytes and the 32-bit item follows at offset 2.
  block.At(0, type).At(2, item);
  return block;
}

// An array or enumeration of 16-bit items.
Block List(TW_UINT16 con_type, TW_UINT16 type, std::vector<TW_UINT16> items, TW_UINT32 count, TW_UINT32 current = 0,
           size_t size = 0) {
  // Array items start after the type and the count (2 + 4 bytes); an enumeration adds a current
  // and a default index, 4 bytes each, so 14.
  const size_t first = con_type == TWON_ARRAY ? 6 : 14;
  // A nonzero size replaces the fitted size, as 22 bytes where a count of 1000 needs 2006.
  Block block(size ? size : first + 2 * items.size() + 1);
  // The count is written as given, so it may claim more items than the block holds.
  block.At(0, type).At(2, count);
  if (con_type == TWON_ENUMERATION) block.At(6, current);
  for (size_t i = 0; i < items.size(); ++i) block.At(first + 2 * i, items[i]);
  return block;
}

Block Range(TW_UINT16 type, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 current) {
  Block block(sizeof(TW_RANGE));
  // Min, max and step follow the type; current is written at both offset 14 and offset 18.
  block.At(0, type).At(2, min).At(6, max).At(10, step).At(14, current).At(18, current);
  return block;
}

struct CurrentCase {
  const char* name;
  TW_UINT16 con_type;
  Block block;
  TW_UINT32 result;
  TWValue value;
};

TEST(TwainContainers, TheCurrentValueOfEachContainer) {
  // Whole 11 goes in the low half and Frac 0x8000 in the high half, so on a little-endian layout
  // the item reads as 11 + 0x8000/65536.
  const TW_UINT32 fix = (TW_UINT32{0x8000} << 16) | 11;  // 11.5
  // BOOL 7 reads as 1; the failing cases are an index past two items, 1000 items in 22 bytes,
  // string items, container type 9 and a range header over a one-value block.
  CurrentCase cases[] = {
      {"one INT16", TWON_ONEVALUE, OneValue(TWTY_INT16, 0xFFFB), 0, TWValue::Int(-5)},
      {"one FIX32", TWON_ONEVALUE, OneValue(TWTY_FIX32, fix), 0, TWValue::Fixed(11 * 65536 + 0x8000)},
      {"one BOOL", TWON_ONEVALUE, OneValue(TWTY_BOOL, 7), 0, TWValue::Int(1)},
      {"enumeration at index 1", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_BOOL, {0, 1}, 2, 1), 0, TWValue::Int(1)},
      {"array's first", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT16, {3, 4}, 2), 0, TWValue::Int(3)},
      {"range's current", TWON_RANGE, Range(TWTY_UINT16, 1, 9, 2, 5), 0, TWValue::Int(5)},
      {"empty array", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT16, {}, 0), kTwainBadValue, {}},
      {"index outside", TWON_ENUMERATION, List(TWON_ENUMERATION, TWTY_UINT16, {1, 2}, 2, 2), kTwainBadValue, {}},
      {"1000 items in 22 bytes", TWON_ARRAY, List(TWON_ARRAY, TWTY_UINT16, {1}, 1000, 0, 22), kTwainBadValue, {}},
      {"string items", TWON_ARRAY, List(TWON_ARRAY, TWTY_STR32, {1}, 1), kTwainBadValue, {}},
      {"unknown container", 9, OneValue(TWTY_UINT16, 1), kTwainBadValue, {}},
      {"header beyond the block", TWON_RANGE, OneValue(TWTY_UINT16, 1), kTwainBadValue, {}},
  };
  for (const CurrentCase& c : cases) {
    TW_UINT16 type = 0;
    TWValue value;
    EXPECT_EQ(ReadCurrentItem(c.con_type, c.block.handle(), type, value), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
  TW_UINT16 type = 0;
  TWValue value;
  // A null handle is reported as low memory, not as a bad value.
  EXPECT_EQ(ReadCurrentItem(TWON_ONEVALUE, nullptr, type, value), kTwainLowMemory);
}

TEST(TwainContainers, TheListOfValuesOfEachContainer) {
  std::vector<TWValue> values;
  TW_UINT16 type = 0;
  Block array = List(TWON_ARRAY, TWTY_UINT16, {5, 1}, 2);
  ASSERT_EQ(ReadItemList(TWON_ARRAY, array.handle(), type, values), 0u);
  EXPECT_EQ(values, (std::vector<TWValue>{TWValue::Int(5), TWValue::Int(1)}));

  // Listing a range steps from min to max by step, both ends included: 1, 5, 9.
  Block range = Range(TWTY_UINT16, 1, 9, 4, 5);
  ASSERT_EQ(ReadItemList(TWON_RANGE, range.handle(), type, values), 0u);
  EXPECT_EQ(values, (std::vector<TWValue>{TWValue::Int(1), TWValue::Int(5), TWValue::Int(9)}));

  // A range of four billion values lists the first 256.
  Block huge = Range(TWTY_UINT32, TWUN_PIXELS, 0xFFFFFFFF, 1, TWUN_PIXELS);
  ASSERT_EQ(ReadItemList(TWON_RANGE, huge.handle(), type, values), 0u);
  ASSERT_EQ(values.size(), kMaxListedValues);
  // The second value is min + step, so the cap keeps the start of the range.
  EXPECT_EQ(values[1], TWValue::Int(TWUN_PIXELS + 1));

  Block no_step = Range(TWTY_UINT16, 1, 9, 0, 5);
  Block outside = Range(TWTY_UINT16, 1, 9, 1, 10);
  Block claimed = List(TWON_ENUMERATION, TWTY_UINT16, {1}, 0xFFFFFFFF);
  Block overlong = List(TWON_ARRAY, TWTY_UINT16, {1}, 1000, 0, 22);
  EXPECT_EQ(ReadItemList(TWON_RANGE, no_step.handle(), type, values), kTwainBadValue);
  EXPECT_EQ(ReadItemList(TWON_RANGE, outside.handle(), type, values), kTwainBadValue);
  // A count of 0xFFFFFFFF items is reported as low memory rather than as a bad value.
  EXPECT_EQ(ReadItemList(TWON_ENUMERATION, claimed.handle(), type, values), kTwainLowMemory);
  EXPECT_EQ(ReadItemList(TWON_ARRAY, overlong.handle(), type, values), kTwainBadValue);
}

TEST(TwainValue, ArithmeticAndUnits) {
  EXPECT_EQ(TWValue::Fixed(0x18000).ToInt(), 2);    // 1.5 rounds up
  EXPECT_EQ(TWValue::Fixed(-0x18000).ToInt(), -1);  // -1.5 rounds up too
  // -0.5 splits into Whole -1 and Frac 0x8000: the whole part rounds down and the fraction stays
  // positive.
  EXPECT_EQ(TWValue::Fixed(-0x8000).ToFix32().Whole, -1);
  EXPECT_EQ(TWValue::Fixed(-0x8000).ToFix32().Frac, 0x8000);
  // Whole keeps only the low 16 bits of an integer.
  EXPECT_EQ(TWValue::Int(0x12345).ToFix32().Whole, 0x2345);
  EXPECT_EQ(TWValue::FromFix32(TW_FIX32{-2, 0x4000}), TWValue::Fixed(-2 * 65536 + 0x4000));
  EXPECT_EQ(TWValue::Add(TWValue::Int(1), TWValue::Fixed(0x8000)), TWValue::Fixed(0x18000));
  // 1.5 × 2.0 = 3.0: the product of two 16.16 values comes back in 16.16.
  EXPECT_EQ(TWValue::Mul(TWValue::Fixed(0x18000), TWValue::Fixed(0x20000)), TWValue::Fixed(0x30000));
  EXPECT_EQ(TWValue::Div(TWValue::Int(2200), TWValue::Int(200)), TWValue::Fixed(11 * 65536));
  // -65536 / 3 = -21845.33, cut to -21845.
  EXPECT_EQ(TWValue::Div(TWValue::Int(-1), TWValue::Int(3)), TWValue::Fixed(-21845));  // toward zero
  EXPECT_TRUE(TWValue::Greater(TWValue::Fixed(18 * 65536), TWValue::Fixed(17 * 65536)));

  const TWValue height_cm = TWValue::FromFix32(TW_FIX32{27, 61604});  // 27.94
  // 27 + 61604/65536 is about 27.94 cm, and 27.94 / 2.54 is 11, so FromUnits gives inches.
  EXPECT_EQ(FromUnits(height_cm, TWUN_CENTIMETERS), TWValue::Fixed(11 * 65536));
  // 1 inch is 25.4 mm; 254 * 65536 / 10 cuts 1664614.4 to 1664614.
  EXPECT_EQ(ToUnits(TWValue::Int(1), TWUN_MILLIMETERS), TWValue::Fixed(254 * 65536 / 10));
  EXPECT_EQ(ToUnits(TWValue::Int(2), TWUN_POINTS), TWValue::Int(144));
  EXPECT_EQ(FromUnits(TWValue::Int(144), TWUN_POINTS), TWValue::Fixed(2 * 65536));
  EXPECT_EQ(FromUnits(TWValue::Int(144), TWUN_PIXELS), TWValue::Int(0));
}

}  // namespace
}  // namespace twaintest
