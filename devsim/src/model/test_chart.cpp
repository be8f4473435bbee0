// The built-in test chart: corner marks, text-like word blocks, colour
// patches, grey steps, a grey ramp and line pairs of 1 to 8 platen units,
// rendered for any platen row and any column sampling.
#include "test_chart.h"

#include "page_source.h"

namespace devsim {
namespace {

using namespace chart;

// Half-open test: a row at b.bottom already lies outside the band.
constexpr bool inside(const Band& b, uint32_t y) { return y >= b.top && y < b.bottom; }

// Text-like blocks: lines of 60 units every 120; each 360-unit cell holds one
// "word" of 120 to 300 units whose length depends on the line and cell.
constexpr uint32_t kTextPitch = 120;
constexpr uint32_t kTextHeight = 60;
constexpr uint32_t kWordCell = 360;

// The wrapping multiplies and xor-shift mix line and cell; the product's top two bits pick 0 to 3,
// so lengths are 120, 180, 240 or 300. Each is under kWordCell, so every word is followed by a gap
// of at least 60 units.
constexpr uint32_t word_length(uint32_t line, uint32_t cell) {
  uint32_t h = (line * 73856093u) ^ (cell * 19349663u);
  h ^= h >> 13;
  return 120 + (h * 2654435761u >> 30) * 60;
}

// Holds no state: each call picks one band from y alone, so rows can be asked for in any order.
class ChartPage final : public PageSource {
 public:
  // Writes three bytes per entry of xs, so rgb must hold 3 * xs.size() bytes. Bands are tested in
  // order, so the corner-mark rows win over kTextBottom: rows 6330 to 6359 lie in both and show
  // only the marks.
  void row(uint32_t y, std::span<const uint32_t> xs, BYTE* rgb) const override {
    if (y >= kHeight) return fill(xs, rgb, [](uint32_t) { return kWhite; });
    if (in_mark_rows(y)) return fill(xs, rgb, [](uint32_t x) { return in_mark_columns(x) ? kBlack : kWhite; });
    if (inside(kTextTop, y) || inside(kTextBottom, y)) return text_row(y, xs, rgb);
    if (inside(kPatches, y)) {
      return fill(xs, rgb, [](uint32_t x) {
        if (x < kLeft) return kWhite;
        uint32_t i = (x - kLeft) / kPatchPitch;
        // For example, x = 2300 gives offset 1950, so i = 3 and 1950 % 550 = 300 < 500: cyan. For
        // x = 880, offset 530 is past kPatchWidth and falls in the white gap.
        if (i >= kPatchColours.size() || (x - kLeft) % kPatchPitch >= kPatchWidth) return kWhite;
        return kPatchColours[i];
      });
    }
    if (inside(kGreySteps, y)) {
      return fill(xs, rgb, [](uint32_t x) {
        if (x < kLeft || x >= kLeft + kSteps * kStepWidth) return kWhite;
        // Multiplying before dividing keeps the steps even. For example, x = 1560 lies in step 3,
        // so 255 * 3 / 10 = 76; the last step, 10, gives 255.
        BYTE v = static_cast<BYTE>(255 * ((x - kLeft) / kStepWidth) / (kSteps - 1));
        return Rgb{v, v, v};
      });
    }
    if (inside(kGradient, y)) {
      return fill(xs, rgb, [](uint32_t x) {
        if (x < kLeft || x >= kLeft + kBandWidth) return kWhite;
        // Offsets 0 to 4399 map onto 0 to 255; offset 2200 gives 561000 / 4399 = 127.
        BYTE v = static_cast<BYTE>((x - kLeft) * 255 / (kBandWidth - 1));
        return Rgb{v, v, v};
      });
    }
    if (inside(kVerticalPairs, y)) {
      return fill(xs, rgb, [](uint32_t x) { return pair_black(x, kLeft) ? kBlack : kWhite; });
    }
    if (inside(kHorizontalPairs, y)) {
      // Groups side by side along X; within a group the lines run across.
      uint32_t dy = y - kHorizontalPairs.top;
      // The test is pair_black's, applied to dy, so the stripes change down the rows. The band is
      // 960 rows high, so only the first 960 of a group's 1000 show.
      return fill(xs, rgb, [dy](uint32_t x) {
        if (x < kLeft) return kWhite;
        uint32_t g = (x - kLeft) / kGroupPitch;
        if (g >= kPairWidths.size() || (x - kLeft) % kGroupPitch >= kGroupSize) return kWhite;
        return (dy / kPairWidths[g]) % 2 == 0 ? kBlack : kWhite;
      });
    }
    fill(xs, rgb, [](uint32_t) { return kWhite; });
  }

 private:
  using Rgb = std::array<BYTE, 3>;
  static constexpr Rgb kWhite{255, 255, 255};
  static constexpr Rgb kBlack{0, 0, 0};

  // Any x at or past kWidth is white before colour_of runs, so the band lambdas check only their
  // own bounds.
  template <typename ColourOf>
  static void fill(std::span<const uint32_t> xs, BYTE* rgb, ColourOf colour_of) {
    for (uint32_t x : xs) {
      Rgb c = x < kWidth ? colour_of(x) : kWhite;
      *rgb++ = c[0];
      *rgb++ = c[1];
      *rgb++ = c[2];
    }
  }

  static bool in_mark_rows(uint32_t y) {
    return (y >= kMarkInset && y < kMarkInset + kMarkSize) ||
           (y >= kHeight - kMarkInset - kMarkSize && y < kHeight - kMarkInset);
  }
  // Together with in_mark_rows, black only where a marked row meets a marked column: four 120-unit
  // squares.
  static bool in_mark_columns(uint32_t x) {
    return (x >= kMarkInset && x < kMarkInset + kMarkSize) ||
           (x >= kWidth - kMarkInset - kMarkSize && x < kWidth - kMarkInset);
  }

  // Stripes alternate black then white every kPairWidths[g] units. For example, x = 350 + 1100 + 5
  // is group 1 (width 2), and 5 / 2 = 2 is even, so it is black.
  static bool pair_black(uint32_t x, uint32_t start) {
    if (x < start) return false;
    uint32_t g = (x - start) / kGroupPitch;
    uint32_t in_group = (x - start) % kGroupPitch;
    if (g >= kPairWidths.size() || in_group >= kGroupSize) return false;
    return (in_group / kPairWidths[g]) % 2 == 0;
  }

  static void text_row(uint32_t y, std::span<const uint32_t> xs, BYTE* rgb) {
    const Band& band = inside(kTextTop, y) ? kTextTop : kTextBottom;
    uint32_t dy = y - band.top;
    if (dy % kTextPitch >= kTextHeight) return fill(xs, rgb, [](uint32_t) { return kWhite; });
    uint32_t line = dy / kTextPitch + (band.top == kTextBottom.top ? 100 : 0);
    fill(xs, rgb, [line](uint32_t x) {
      if (x < kLeft || x >= kLeft + kBandWidth) return kWhite;
      // 4400 / 360 leaves a 13th cell of 80 units, whose word is cut off at the band's end.
      uint32_t cell = (x - kLeft) / kWordCell;
      return (x - kLeft) % kWordCell < word_length(line, cell) ? kBlack : kWhite;
    });
  }
};

}  // namespace

std::shared_ptr<const PageSource> make_chart_page() { return std::make_shared<ChartPage>(); }

}  // namespace devsim
