// The tone tables of the response curves and the red-blue swap of colour
// lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "launcher/line_swap.h"
#include "launcher/tone_table.h"
#include "launcher/twain_wrap.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

TEST(TwainToneTable, TheBaseCurveAtFiftyFiftyIsTheIdentity) {
  CTWAINwrap engine;
  const _QLSCANINFO record = DefaultRecord();
  BYTE narrow[256];
  ASSERT_TRUE(engine.BuildToneTable(0, &record, narrow, 256));
  std::vector<WORD> wide(65536);
  // The same record builds a 65536-entry table of 16-bit values.
  ASSERT_TRUE(engine.BuildToneTable(0, &record, wide.data(), 65536));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(narrow[i], i);
  // Steps of 257 sample 256 points from 0 to 65535, each of which must map to itself.
  for (int i = 0; i < 65536; i += 257) EXPECT_EQ(wide[i], i);
  // A 255-entry table is refused.
  EXPECT_FALSE(engine.BuildToneTable(0, &record, narrow, 255));

  // Brighter and steeper: the curve rises above the identity and clips.
  _QLSCANINFO bright = record;
  bright.Intensity = 70;
  bright.Contrast = 70;
  ASSERT_TRUE(engine.BuildToneTable(0, &bright, narrow, 256));
  // At 70/70 the middle level lands above 128 while the top stays at 255, and the table never
  // falls.
  EXPECT_GT(narrow[128], 128);
  EXPECT_EQ(narrow[255], 255);
  EXPECT_TRUE(std::is_sorted(std::begin(narrow), std::end(narrow)));
}

TEST(TwainToneTable, TheMK900TableIsFixedWhateverTheRecordSays) {
  CTWAINwrapOver engine;
  _QLSCANINFO record = DefaultRecord();
  record.Intensity = 90;
  BYTE table[256];
  // Mode 2 of this engine ignores the record's intensity of 90 and yields one fixed table, pinned
  // by four samples and its sum.
  ASSERT_TRUE(engine.BuildToneTable(2, &record, table, 256));
  EXPECT_EQ(table[0], 37);
  EXPECT_EQ(table[20], 40);
  EXPECT_EQ(table[128], 180);
  EXPECT_EQ(table[230], 255);
  EXPECT_EQ(std::accumulate(std::begin(table), std::end(table), 0), 42748);
  // A 200-entry table is refused here too.
  EXPECT_FALSE(engine.BuildToneTable(0, &record, table, 200));
}

TEST(TwainToneTable, TuningKeepsFiftyFiftyAndBrightensAtAHundred) {
  BYTE identity[256], bright[256];
  std::iota(std::begin(identity), std::end(identity), 0);
  std::iota(std::begin(bright), std::end(bright), 0);
  TuneToneTable(identity, 50, 50);
  // Tuning at 50/50 keeps every level within one of itself.
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(identity[i], i, 1) << i;
  // Intensity 100: b is 255, bn 127/128, so every level but black goes to
  // the top.
  TuneToneTable(bright, 100, 50);
  EXPECT_EQ(bright[0], 253);
  EXPECT_EQ(bright[255], 255);
}

// Every case works on two 8-byte lines, so the second line checks that each line starts its pixels
// afresh.
TEST(TwainLineSwap, RedAndBlueTradePlacesIn24And48BitLines) {
  struct Case {
    LONG bits;
    std::vector<BYTE> line, swapped;
  } cases[] = {
      {24, {1, 2, 3, 4, 5, 6, 0, 0}, {3, 2, 1, 6, 5, 4, 0, 0}},
      {48, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 3, 4, 1, 2, 7, 8}},
      {8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (Case& c : cases) {
    std::vector<BYTE> two_lines = c.line;
    two_lines.insert(two_lines.end(), c.line.begin(), c.line.end());
    // Two lines of c.line.size() bytes each, with the bit depth choosing the pixel layout.
    SwapRedBlue(two_lines.data(), 2, c.line.size(), c.bits);
    std::vector<BYTE> expected = c.swapped;
    expected.insert(expected.end(), c.swapped.begin(), c.swapped.end());
    EXPECT_EQ(two_lines, expected) << c.bits;
  }
}

}  // namespace
}  // namespace twaintest
