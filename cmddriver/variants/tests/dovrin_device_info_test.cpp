// What a family-3 device offers for a setting, from records of its
// DeviceInformation stream: arrays, ranges (computed, compared with the walk
// over them), a step of 0, scalars, records that offer nothing, and the
// nearest value a request then takes.
#include "cmddriver/variants/dovrin_device_info.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"

namespace cmddriver::testing {
namespace {

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// One record of `tag` whose values are `width` bytes each.
std::vector<BYTE> record(DWORD tag, DWORD type, size_t width, std::initializer_list<uint64_t> values) {
  std::vector<BYTE> r;
  auto put = [&](uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) r.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  put(tag, 4);
  put(values.size() * width, 4);
  put(type, 4);
  for (uint64_t v : values) put(v, width);
  return r;
}

struct Answer {
  int result;
  uint64_t lower, upper;
};

Answer check(const std::vector<BYTE>& stream, uint64_t value, DWORD tag = 7) {
  Answer a{-1, 12345, 54321};
  a.result = dovrin::CheckDeviceInfo(stream.data(), stream.size(), tag, value, &a.lower, &a.upper);
  return a;
}

// The walk over a range with a step above 0: every offered value in turn.
Answer walk(uint64_t min, uint64_t max, uint64_t step, uint64_t value) {
  Answer a{dovrin::kInfoNearest, min, max};
  for (uint64_t e = min; e <= max; e += step) {
    if (e < value && e > a.lower) {
      a.lower = e;
    } else if (e > value && e < a.upper) {
      a.upper = e;
    } else if (e == value) {
      a.result = dovrin::kInfoHolds;
    }
  }
  return a;
}

TEST(DovrinDeviceInfo, RecordsAnswerWithTheNearestValuesTheyOffer) {
  const std::vector<BYTE> array = record(7, 103, 2, {150, 300, 600});
  const std::vector<BYTE> range = record(7, 303, 2, {75, 600, 75});
  const std::vector<BYTE> only_min = record(7, 304, 4, {300, 600, 0});
  const std::vector<BYTE> scalar = record(7, 3, 2, {300});
  const std::vector<BYTE> wide = record(7, 305, 8, {0, uint64_t{1} << 62, 1});
  struct Case {
    const char* name;
    const std::vector<BYTE>& stream;
    uint64_t value;
    Answer expected;  // lower and upper only with kInfoNearest
    WORD chosen;      // the resolution a request of `value` takes (kInfoNearest)
  } cases[] = {
      {"array holds", array, 300, {dovrin::kInfoHolds, 0, 0}, 0},
      {"array between", array, 400, {dovrin::kInfoNearest, 300, 600}, 300},
      {"array tie goes low", array, 450, {dovrin::kInfoNearest, 300, 600}, 300},
      {"array below all", array, 100, {dovrin::kInfoNearest, 0, 150}, 150},
      {"array above all", array, 700, {dovrin::kInfoNearest, 600, kNone}, 600},
      {"range between steps", range, 200, {dovrin::kInfoNearest, 150, 225}, 225},
      {"range holds its max", range, 600, {dovrin::kInfoHolds, 0, 0}, 0},
      // The lower bound starts at min even when min lies above the value;
      // the choice still takes the nearest offered value.
      {"range below min", range, 50, {dovrin::kInfoNearest, 75, 75}, 75},
      {"step 0 holds min", only_min, 300, {dovrin::kInfoHolds, 0, 0}, 0},
      {"step 0 below min", only_min, 200, {dovrin::kInfoNearest, 300, 300}, 300},
      {"step 0 above min", only_min, 400, {dovrin::kInfoNearest, 300, 600}, 300},
      {"scalar holds", scalar, 300, {dovrin::kInfoHolds, 0, 0}, 0},
      {"scalar above", scalar, 200, {dovrin::kInfoNearest, 0, 300}, 300},
      // Walked, this would take 2^62 steps.
      {"wide range", wide, (uint64_t{1} << 61) + 1, {dovrin::kInfoHolds, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = check(c.stream, c.value);
    EXPECT_EQ(a.result, c.expected.result);
    if (c.expected.result != dovrin::kInfoNearest) continue;
    EXPECT_EQ(a.lower, c.expected.lower);
    EXPECT_EQ(a.upper, c.expected.upper);
    EXPECT_EQ(dovrin::ChooseNearest(static_cast<WORD>(c.value), a.lower, a.upper), c.chosen);
  }
}

TEST(DovrinDeviceInfo, RangesAnswerAsTheWalkOverThemDoes) {
  for (uint64_t min : {0, 7, 75}) {
    for (uint64_t span : {0, 1, 74, 525, 526}) {
      for (uint64_t step : {1, 3, 25, 75, 1000}) {
        const std::vector<BYTE> range = record(7, 304, 4, {min, min + span, step});
        for (uint64_t value = 0; value <= 700; ++value) {
          const Answer a = check(range, value);
          const Answer w = walk(min, min + span, step, value);
          ASSERT_EQ(a.result, w.result) << min << " " << span << " " << step << " " << value;
          ASSERT_EQ(a.lower, w.lower) << min << " " << span << " " << step << " " << value;
          ASSERT_EQ(a.upper, w.upper) << min << " " << span << " " << step << " " << value;
        }
      }
    }
  }
}

TEST(DovrinDeviceInfo, RecordsThatOfferNothingAreNotSupported) {
  struct Case {
    const char* name;
    std::vector<BYTE> stream;
  } cases[] = {
      {"missing tag", record(8, 103, 2, {300})},          {"empty array", record(7, 103, 2, {})},
      {"fraction array", record(7, 110, 8, {300})},       {"min above max", record(7, 303, 2, {600, 75, 25})},
      {"range too short", record(7, 303, 1, {75, 0, 0})}, {"text", record(7, 1, 1, {'3', '0', '0'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gErrorCode = 0;
    EXPECT_EQ(check(c.stream, 300).result, dovrin::kInfoUnsupported);
    EXPECT_EQ(gErrorCode, kErrNotSupported);
  }
}

}  // namespace
}  // namespace cmddriver::testing
