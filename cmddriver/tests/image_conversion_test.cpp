/*
 * Tests the image conversion stages against small hand-built buffers and against per-pixel
 * reference code written here. The layout functions move RGB between interleaved and per-line
 * planar forms in 8 and 16 bits, pick one channel as grey, drop part of each line and pack 2×2
 * pixel groups into YCC. BilinearResize keeps its place between chunks through a ResizeProgress
 * and a buffer of saved source lines, which the caller advances and refreshes after each chunk.
 * The one-bit stages pack eight pixels per byte: a fixed threshold, ordered dither driven by a
 * line counter, and error diffusion, which holds back its newest line until Flush.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "cmddriver/image_conversion.h"

using namespace cmddriver;

namespace {

using Bytes = std::vector<BYTE>;

// The same seed gives the same bytes, so failures reproduce.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (BYTE& x : b) x = static_cast<BYTE>(gen());
  return b;
}

TEST(ColourLayout, LineToPixelInterleavesEachLineInPlaceOrNot) {
  // Two lines of two pixels: R R G G B B per line.
  const Bytes planes = {1, 2, 11, 12, 21, 22, 3, 4, 13, 14, 23, 24};
  // The interleaved form of the same two lines, with one R G B triple per pixel.
  const Bytes pixels = {1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24};
  std::vector<BYTE> scratch;
  Bytes out(planes.size());
  // The call returns 0 on success; the scratch vector lets it work when source and destination are
  // the same buffer.
  EXPECT_EQ(LineToPixelRGB(planes.data(), out.data(), 12, 2, scratch), 0u);
  EXPECT_EQ(out, pixels);
  Bytes same = planes;
  EXPECT_EQ(LineToPixelRGB(same.data(), same.data(), 12, 2, scratch), 0u);
  EXPECT_EQ(same, pixels);
  // A partial last line is left alone.
  Bytes partial = planes;
  // A length of 10 holds one whole 6-byte line, and the 4 bytes after it stay in planar order.
  LineToPixelRGB(partial.data(), partial.data(), 10, 2, scratch);
  EXPECT_EQ(Bytes(partial.begin(), partial.begin() + 6), Bytes(pixels.begin(), pixels.begin() + 6));
  EXPECT_EQ(Bytes(partial.begin() + 6, partial.end()), Bytes(planes.begin() + 6, planes.end()));
}

TEST(ColourLayout, PixelAndLineFormsAreInversesOnWholeLines) {
  std::vector<BYTE> scratch;
  for (DWORD w : {1u, 5u, 17u, 40u}) {
    const Bytes original = random_bytes(3 * w * 4, w);
    Bytes buffer = original;
    // PixelToLineRGB takes the line length in bytes, 3·w, whereas LineToPixelRGB and both 16-bit
    // forms take the width in pixels.
    ASSERT_EQ(PixelToLineRGB(buffer.data(), buffer.data(), buffer.size(), 3 * w, scratch), 0u);
    // A single pixel looks the same in both forms, so only wider lines must change.
    if (w > 1) {
      EXPECT_NE(buffer, original);
    }
    ASSERT_EQ(LineToPixelRGB(buffer.data(), buffer.data(), buffer.size(), w, scratch), 0u);
    EXPECT_EQ(buffer, original) << "w=" << w;

    // Three lines of 6·w bytes each, at two bytes per sample.
    const Bytes original16 = random_bytes(6 * w * 3, 100 + w);
    Bytes buffer16 = original16;
    ASSERT_EQ(PixelToLineRGB16(buffer16.data(), buffer16.data(), buffer16.size(), w, scratch), 0u);
    ASSERT_EQ(LineToPixelRGB16(buffer16.data(), buffer16.data(), buffer16.size(), w, scratch), 0u);
    EXPECT_EQ(buffer16, original16) << "w=" << w;
  }
}

TEST(ColourLayout, SixteenBitFormsMoveWholeSamples) {
  // One line of two pixels; samples are 2 bytes, byte order kept.
  const Bytes planes = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4, 0xC1, 0xC2, 0xC3, 0xC4};
  const Bytes pixels = {0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2, 0xA3, 0xA4, 0xB3, 0xB4, 0xC3, 0xC4};
  std::vector<BYTE> scratch;
  Bytes out(12);
  LineToPixelRGB16(planes.data(), out.data(), 12, 2, scratch);
  EXPECT_EQ(out, pixels);
  PixelToLineRGB16(pixels.data(), out.data(), 12, 2, scratch);
  EXPECT_EQ(out, planes);
}

TEST(ColourLayout, ColorToGrayAndTheDropoutChannel) {
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  for (DWORD k = 0; k < 3; ++k) {
    Bytes out(2);
    // ColorToGray keeps channel k of every pixel, so 6 input bytes give 2 output bytes.
    ColorToGray(rgb.data(), out.data(), 6, k);
    EXPECT_EQ(out, (Bytes{rgb[k], rgb[3 + k]})) << k;
  }
  // Wide lines: 16-pixel groups and a tail.
  const Bytes wide = random_bytes(3 * 37, 9);
  for (DWORD k = 0; k < 3; ++k) {
    Bytes out(37);
    ColorToGray(wide.data(), out.data(), 3 * 37, k);
    for (size_t i = 0; i < 37; ++i) ASSERT_EQ(out[i], wide[3 * i + k]) << k << " " << i;
  }
  // Filters 1 and 3 pick channels 0 and 2; every other filter in the list, including 0, 4 and 255,
  // picks channel 1.
  const std::pair<BYTE, DWORD> filters[] = {{0, 1}, {1, 0}, {2, 1}, {3, 2}, {4, 1}, {255, 1}};
  for (auto [filter, channel] : filters) EXPECT_EQ(DropoutChannel(filter), channel) << int{filter};
}

TEST(ColourLayout, DiscardKeepsTheRightPartOfEachLine) {
  // Lines of 5 bytes keep 3; a 2-byte tail is taken as it is.
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes out(12, 0);
  // Each 5-byte line keeps its last 3 bytes and the 2-byte tail is copied whole, 3 + 3 + 2 = 8
  // bytes; DiscardRight keeps the first 3 bytes of each line instead.
  EXPECT_EQ(DiscardLeft(src.data(), out.data(), 12, 5, 3), 8u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{3, 4, 5, 8, 9, 10, 11, 12}));
  EXPECT_EQ(DiscardRight(src.data(), out.data(), 12, 5, 3), 8u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{1, 2, 3, 6, 7, 8, 11, 12}));
  Bytes in_place = src;
  // In place over 10 bytes, which are two whole lines, 6 bytes come back.
  EXPECT_EQ(DiscardLeft(in_place.data(), in_place.data(), 10, 5, 3), 6u);
  EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + 6), (Bytes{3, 4, 5, 8, 9, 10}));
}

TEST(ColourLayout, YccGroupsOfTwoByTwoPixels) {
  struct Case {
    BYTE r, g, b;
    Bytes group;
  };
  // Each group is four luma bytes followed by two chroma bytes; white gives luma 254 rather than
  // 255, and the neutral colours give 127 for both chroma bytes.
  const Case cases[] = {
      {255, 255, 255, {254, 254, 254, 254, 127, 127}},
      {0, 0, 0, {0, 0, 0, 0, 127, 127}},
      {255, 0, 0, {76, 76, 76, 76, 254, 85}},
  };
  for (const Case& c : cases) {
    // Two lines of two pixels of one colour.
    Bytes src;
    for (int i = 0; i < 4; ++i) src.insert(src.end(), {c.r, c.g, c.b});
    Bytes out(6);
    RGBToYCC420(src.data(), out.data(), 12, 2);
    EXPECT_EQ(out, c.group) << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
  const double matrix_row[3] = {0.2989, 0.5866, 0.1145};
  // The coefficients are scaled by 1024 and truncated: 0.5866 × 1024 = 600.68 gives 600, and
  // 0.2989 × 1024 = 306.07 gives 306.
  const YccCoefficients k = YccCoefficientsFromMatrix(matrix_row);
  EXPECT_EQ(k.Kr, 306);
  EXPECT_EQ(k.Kg, 600);
  EXPECT_EQ(k.Kb, 117);
}

// ---- Resampling ----------------------------------------------------------------

struct ResizeRun {
  ResizeGeometry geometry;
  Bytes saved;
  ResizeProgress progress;
  ResizeColumns columns;

  ResizeRun(ResizeGeometry g, double dYRate) : geometry(g) {
    // The saved-line area is sized from the vertical rate and the source line length and handed to
    // progress by pointer and size, so the vector must outlive every use of progress.
    saved.assign(ResizeSavedSize(dYRate, g.dwSrcBytesPerLine), 0);
    progress.saved = saved.data();
    progress.dwSavedSize = static_cast<DWORD>(saved.size());
  }
  // One chunk of whole source lines, as the resize stage feeds it.
  Bytes feed(const Bytes& chunk, DWORD capacity = 1u << 20) {
    Bytes out(capacity);
    DWORD count = 0;
    // The call writes at most capacity bytes and returns their number through count.
    BilinearResize(chunk.data(), out.data(), static_cast<DWORD>(chunk.size()), capacity, &count, false, geometry,
                   progress, columns);
    out.resize(count);
    // The harness advances the progress counters itself after each call, by the whole destination
    // lines written and the whole source lines fed.
    progress.dwCurDesLine += count / (geometry.dwDesPix * geometry.dwChannels);
    progress.dwSrcLineDone += static_cast<DWORD>(chunk.size()) / geometry.dwSrcBytesPerLine;
    // The chunk is saved only after the call, so during the call the saved area still holds lines
    // from earlier chunks.
    SaveResizeLines(saved.data(), static_cast<DWORD>(saved.size()), chunk.data(), static_cast<DWORD>(chunk.size()));
    return out;
  }
};

ResizeGeometry grey(LONG xrate, LONG yrate, DWORD src_pix, DWORD des_pix, DWORD des_lines) {
  // Field order: horizontal and vertical rates, source width, destination width, destination line
  // limit, bytes per source line (equal to the width here), and one channel.
  return {xrate, yrate, src_pix, des_pix, des_lines, src_pix, 1};
}

TEST(BilinearResize, UnitRatesAverageNeighbourLinesAndTheFirstPixel) {
  const Bytes lines = {0,  100, 200, 40,   // line 0
                       50, 150, 250, 60,   // line 1
                       10, 20,  30,  40};  // line 2, the page's last
  ResizeRun run(grey(1024, 1024, 4, 4, 3), 1.0);
  EXPECT_EQ(run.feed(lines), (Bytes{75, 125, 225, 50,   // lines 0 and 1, pixel 0 also with pixel 1
                                    57, 85, 140, 50,    // lines 1 and 2
                                    15, 20, 30, 40}));  // last line: no line below
}

TEST(BilinearResize, WaitsForTheNextChunkAndGivesTheSameImageAcrossCalls) {
  struct Case {
    LONG xrate, yrate;
    DWORD src_pix, des_pix, channels;
    double dYRate;
  };
  const Case cases[] = {
      {1024, 1024, 7, 7, 1, 1.0}, {2048, 2048, 8, 4, 1, 2.0}, {512, 512, 5, 10, 3, 0.5}, {1536, 1536, 9, 6, 3, 1.5}};
  for (const Case& c : cases) {
    const DWORD L = c.src_pix * c.channels;
    const Bytes page = random_bytes(L * 12, c.src_pix);
    // A destination line limit of 1000 is far above what 12 lines yield, so it never cuts the
    // output.
    const ResizeGeometry g{c.xrate, c.yrate, c.src_pix, c.des_pix, 1000, L, c.channels};
    ResizeRun whole(g, c.dYRate);
    const Bytes expected = whole.feed(page);
    ASSERT_FALSE(expected.empty());

    ResizeRun split(g, c.dYRate);
    Bytes joined;
    // Four chunks of three lines each; the joined output must equal the single-chunk run byte for
    // byte.
    for (DWORD line = 0; line < 12; line += 3) {
      const Bytes part = split.feed(Bytes(page.begin() + line * L, page.begin() + (line + 3) * L));
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, expected) << c.xrate << "/" << c.yrate << " channels " << c.channels;
  }
}

TEST(BilinearResize, ColourChannelsResampleLikeGreyPlanes) {
  const DWORD src_pix = 6, des_pix = 4, lines = 5;
  const Bytes rgb = random_bytes(src_pix * 3 * lines, 7);
  // A rate of 1.5 reduces 6 pixels to 4 on interleaved colour.
  ResizeRun colour({1536, 1536, src_pix, des_pix, lines, src_pix * 3, 3}, 1.5);
  const Bytes out = colour.feed(rgb);
  ASSERT_FALSE(out.empty());
  // Each channel of the colour output must equal the grey resample of that channel's own plane.
  for (DWORD k = 0; k < 3; ++k) {
    Bytes plane(src_pix * lines);
    ColorToGray(rgb.data(), plane.data(), static_cast<DWORD>(rgb.size()), k);
    ResizeRun one(grey(1536, 1536, src_pix, des_pix, lines), 1.5);
    Bytes expected_plane = one.feed(plane);
    Bytes got(out.size() / 3);
    ColorToGray(out.data(), got.data(), static_cast<DWORD>(out.size()), k);
    EXPECT_EQ(got, expected_plane) << "channel " << k;
  }
}

TEST(BilinearResize, EdgePixelRepeatsAndLimitsHold) {
  // The last source pixel is blended with itself, never with the next line.
  const Bytes lines = {0, 0, 0, 200, 90, 90, 90, 10};
  ResizeRun run(grey(1024, 1024, 4, 4, 2), 1.0);
  const Bytes out = run.feed(lines);
  ASSERT_EQ(out.size(), 8u);
  // Pixel 3 is the last source pixel, so it pairs with itself, and the line weight of 512 halves
  // the two lines.
  EXPECT_EQ(out[3], 105);  // (200 + 10) / 2
  EXPECT_EQ(out[7], 10);

  // Capacity for one destination line writes one line.
  ResizeRun small(grey(1024, 1024, 4, 4, 2), 1.0);
  // A capacity of 5 bytes is below two 4-byte lines, so only one line is written.
  EXPECT_EQ(small.feed(lines, 5).size(), 4u);
  // A zero rate or a too-narrow line writes nothing.
  ResizeRun zero(grey(1024, 0, 4, 4, 2), 1.0);
  // A vertical rate of 0 writes nothing.
  EXPECT_TRUE(zero.feed(lines).empty());
  ResizeGeometry wide = grey(1024, 1024, 4, 4, 2);
  // Five source pixels do not fit in 4-byte lines, so nothing is written.
  wide.dwSrcPix = 5;
  ResizeRun bad(wide, 1.0);
  EXPECT_TRUE(bad.feed(lines).empty());
}

// The resampling rule sample by sample, for one page fed in one chunk:
// destination line y blends source lines t = y × rate / 1024 and t + 1 (t
// alone, weight 0, past the page's end), and a weight of 0 becomes 512 for the
// line and for its first pixel.
Bytes reference_line(const Bytes& page, const ResizeGeometry& g, DWORD y) {
  const DWORD L = g.dwSrcBytesPerLine, ch = g.dwChannels, lines = static_cast<DWORD>(page.size()) / L;
  const uint64_t yy = uint64_t{y} * g.lYRate;
  // Clamped to the last line, so a position past the page reuses that line.
  const DWORD a = std::min<DWORD>(static_cast<DWORD>(yy >> 10), lines - 1);
  const DWORD c = a + 1 < lines ? a + 1 : a;
  // On the last line there is no line below, so the weight is 0 before the substitution.
  int fy = c == a ? 0 : static_cast<int>(yy & 1023);
  // A line weight of 0 turns into 512, and then pixel 0 also gets 512 across; otherwise pixel 0
  // gets 0.
  const int fx0 = fy == 0 ? 512 : 0;
  if (fy == 0) fy = 512;
  const DWORD last = g.dwSrcPix - 1;
  Bytes out(g.dwDesPix * ch);
  for (DWORD x = 0; x < g.dwDesPix; ++x) {
    const uint64_t xx = uint64_t{x} * g.lXRate;
    const DWORD s = static_cast<DWORD>(std::min<uint64_t>(xx >> 10, last));
    // The last source pixel pairs with itself.
    const DWORD s1 = s < last ? s + 1 : s;
    const int fx = x == 0 ? fx0 : static_cast<int>(xx & 1023);
    for (DWORD k = 0; k < ch; ++k) {
      auto at = [&](DWORD line, DWORD pixel) { return int{page[line * L + pixel * ch + k]}; };
      // Each blend shifts right by 10, so it truncates rather than rounds.
      const int top = (at(a, s) * (1024 - fx) + at(a, s1) * fx) >> 10;
      const int bottom = (at(c, s) * (1024 - fx) + at(c, s1) * fx) >> 10;
      out[x * ch + k] = static_cast<BYTE>((top * (1024 - fy) + bottom * fy) >> 10);
    }
  }
  return out;
}

// Random geometries: widths that are no multiple of the vector widths, one
// pixel, padded lines, enlarging, reducing by up to 16 and destination widths
// past the source (the last pixel repeats).
TEST(BilinearResize, RandomGeometriesFollowTheSampleRule) {
  std::mt19937 gen(11);
  auto pick = [&](DWORD low, DWORD high) { return std::uniform_int_distribution<DWORD>(low, high)(gen); };
  for (int run = 0; run < 300; ++run) {
    ResizeGeometry g;
    g.dwChannels = pick(0, 1) == 0 ? 1 : 3;
    g.dwSrcPix = pick(0, 3) == 0 ? pick(1, 3) : pick(1, 400);
    g.lXRate = static_cast<LONG>(pick(0, 4) == 0 ? 1024 * pick(1, 3) : pick(200, 16384));
    g.lYRate = static_cast<LONG>(pick(0, 4) == 0 ? 1024 * pick(1, 2) : pick(200, 4096));
    // The destination width that fits the source at this rate; dwDesPix goes up to 3 past it, so
    // the last pixel repeats.
    const DWORD fitting = static_cast<DWORD>(uint64_t{g.dwSrcPix} * 1024 / static_cast<DWORD>(g.lXRate));
    g.dwDesPix = std::max<DWORD>(1, fitting + pick(0, 3));
    // Up to 10 padding bytes per source line.
    g.dwSrcBytesPerLine = g.dwSrcPix * g.dwChannels + pick(0, 2) * pick(0, 5);
    const DWORD lines = pick(1, 12);
    // Either no line limit at all, or about as many lines as the page yields at this rate.
    g.dwDesLine = pick(0, 1) == 0 ? 0xFFFFFFFF : std::max<DWORD>(1, lines * 1024 / static_cast<DWORD>(g.lYRate));
    const Bytes page = random_bytes(size_t{g.dwSrcBytesPerLine} * lines, run);

    // The vertical rate converted to a factor, at 1024 per 1.0.
    ResizeRun resize(g, g.lYRate / 1024.0);
    const Bytes out = resize.feed(page);
    const DWORD D = g.dwDesPix * g.dwChannels;
    // Output always comes in whole destination lines.
    ASSERT_EQ(out.size() % D, 0u);
    // With at least two lines, and a page at least one vertical step long, some output is
    // required.
    if (lines >= 2 && lines * 1024 >= static_cast<DWORD>(g.lYRate)) {
      ASSERT_FALSE(out.empty()) << "run " << run;
    }
    for (DWORD y = 0; y < out.size() / D; ++y) {
      ASSERT_EQ(Bytes(out.begin() + y * D, out.begin() + (y + 1) * D), reference_line(page, g, y))
          << "run " << run << " line " << y << ": " << g.dwSrcPix << "->" << g.dwDesPix << " px, " << g.dwChannels
          << " channels, rates " << g.lXRate << "/" << g.lYRate;
    }
  }
}

TEST(BilinearResize, SavedLinesKeepTheNewestBytes) {
  Bytes saved = {1, 2, 3, 4};
  const Bytes small = {5, 6};
  // Saving 2 bytes into a 4-byte area drops the two oldest bytes and appends the new ones; saving
  // 6 bytes keeps only the newest 4.
  SaveResizeLines(saved.data(), 4, small.data(), 2);
  EXPECT_EQ(saved, (Bytes{3, 4, 5, 6}));
  const Bytes big = {7, 8, 9, 10, 11, 12};
  SaveResizeLines(saved.data(), 4, big.data(), 6);
  EXPECT_EQ(saved, (Bytes{9, 10, 11, 12}));
  // At a rate of 1.5 with 100-byte lines, the saved area is 400 bytes, which is four lines.
  EXPECT_EQ(ResizeSavedSize(1.5, 100), 400u);
}

// ---- One bit ---------------------------------------------------------------------

// Bit packing reference: black where the pixel is below its threshold.
Bytes pack_reference(const Bytes& src, DWORD w, const std::function<BYTE(DWORD line, DWORD col)>& threshold) {
  // Bits go most significant first, with 1 for black, and each line starts on its own
  // LineartBytesPerLine(w)-byte boundary.
  const DWORD lines = static_cast<DWORD>(src.size()) / w;
  Bytes out(LineartBytesPerLine(w) * lines, 0);
  for (DWORD l = 0; l < lines; ++l) {
    for (DWORD j = 0; j < w; ++j) {
      if (src[l * w + j] < threshold(l, j)) out[l * LineartBytesPerLine(w) + j / 8] |= 0x80 >> (j % 8);
    }
  }
  return out;
}

TEST(Lineart, ThresholdIs128AndLineTailsAreWhite) {
  const Bytes src = {0, 255, 127, 128, 0, 0, 0, 0, 0, 0};  // one line of 10 pixels
  Bytes out(2, 0xEE);
  GrayToLineart(src.data(), out.data(), 10, 10);
  // 0, 127 and the six trailing zeros are below 128 and set bits, while 255 and 128 do not: 1010
  // 1111 = 0xAF, then 1100 0000 = 0xC0 with the unused bits clear.
  EXPECT_EQ(out, (Bytes{0xAF, 0xC0}));
}

// Widths around the 16- and 64-pixel steps of the vector path; the second
// source sits on the threshold (124 to 131).
TEST(Lineart, WideLinesMatchPixelByPixelPacking) {
  for (DWORD w : {1u, 8u, 15u, 16u, 17u, 33u, 63u, 64u, 65u, 100u, 143u}) {
    Bytes near_threshold(w * 3);
    // i·5 % 8 binds as (i·5) % 8, so the values stay within 124 to 131, around the threshold.
    for (size_t i = 0; i < near_threshold.size(); ++i) near_threshold[i] = static_cast<BYTE>(124 + i * 5 % 8);
    for (const Bytes& src : {random_bytes(w * 3, w), near_threshold}) {
      Bytes out(LineartBytesPerLine(w) * 3);
      GrayToLineart(src.data(), out.data(), w * 3, w);
      EXPECT_EQ(out, pack_reference(src, w, [](DWORD, DWORD) { return BYTE{128}; })) << "w=" << w;
    }
  }
}

TEST(OrderedDither, MatrixZeroRowsFollowTheLineCounter) {
  const Bytes src(16, 100);  // two lines of 8 pixels of 100
  struct Case {
    DWORD counter;
    Bytes out;
  };
  // Row 0: 127 201 174 147 120 46 73 100; row 1: 103 83 56 110 137 157 184 130;
  // row 7: 167 208 215 181 80 39 32 66.
  const Case cases[] = {{0, {0xF8, 0x9F}}, {7, {0xF0, 0xF8}}, {9, {0x9F, 0x0F}}};
  for (const Case& c : cases) {
    DWORD counter = c.counter;
    Bytes out(2);
    OrderedDither(src.data(), out.data(), 16, 8, 0, counter);
    EXPECT_EQ(out, c.out) << c.counter;
    EXPECT_EQ(counter, c.counter + 2);
  }
}

TEST(OrderedDither, EveryMatrixOnWideLinesMatchesPixelByPixelThresholds) {
  for (DWORD m = 0; m < 16; ++m) {
    for (DWORD w : {5u, 16u, 37u, 64u, 91u, 130u}) {
      const Bytes src = random_bytes(w * 9, m * 100 + w);
      DWORD counter = 3;
      Bytes out(LineartBytesPerLine(w) * 9);
      OrderedDither(src.data(), out.data(), w * 9, w, m, counter);
      const DitherMatrix& matrix = DitherMatrixTable[m];
      // Output line l uses matrix row (3 + l) mod 8 because the counter starts at 3, and the
      // columns repeat every 8 pixels.
      EXPECT_EQ(out, pack_reference(src, w, [&](DWORD l, DWORD j) { return matrix[8 * ((3 + l) % 8) + j % 8]; }))
          << "matrix " << m << " w=" << w;
    }
  }
}

TEST(OrderedDither, MatrixTableShapes) {
  EXPECT_EQ(DitherMatrixTable[0][0], 127);
  EXPECT_EQ(DitherMatrixTable[0][63], 66);
  // 8 to 12 repeat 3, 4, 5, 6 and 0.
  const std::pair<int, int> repeats[] = {{8, 3}, {9, 4}, {10, 5}, {11, 6}, {12, 0}};
  for (auto [copy, original] : repeats) EXPECT_EQ(DitherMatrixTable[copy], DitherMatrixTable[original]) << copy;
  // 4 to 6 are 4×4 patterns repeated across and down.
  for (int m = 4; m <= 6; ++m) {
    for (int i = 0; i < 64; ++i) {
      // Entry i equals the entry at row (i / 8) mod 4 and column i mod 4.
      EXPECT_EQ(DitherMatrixTable[m][i], DitherMatrixTable[m][(i / 8 % 4) * 8 + i % 4]) << m << " " << i;
    }
  }
  // Our own 8×8 matrices give 64 distinct levels: every grey level dithers.
  for (int m : {1, 2, 3, 7, 13, 14}) {
    const std::set<BYTE> levels(DitherMatrixTable[m].begin(), DitherMatrixTable[m].end());
    EXPECT_EQ(levels.size(), 64u) << m;
  }
}

TEST(OrderedDither, MatrixIndexFromThePattern) {
  const BYTE index[10] = {0x01, 0x13, 0x20, 0x0F, 5, 6, 7, 8, 9, 10};
  const std::pair<BYTE, DWORD> cases[] = {{1, 0}, {2, 2}, {3, 0}, {4, 14}, {10, 9}, {0, 0}, {11, 0}, {255, 0}};
  // Patterns outside 1 to 10, here 0, 11 and 255, give matrix 0.
  for (auto [pattern, matrix] : cases) EXPECT_EQ(DitherMatrixIndex(index, 10, pattern), matrix) << int{pattern};
}

TEST(ErrorDiffusion, FirstLineOf128AlternatesFromWhite) {
  ErrorDiffusionState state(8);
  const Bytes line(8, 128);
  Bytes out(1, 0xEE);
  // A page of one line: the line is held, so nothing comes out yet.
  EXPECT_EQ(state.ErrorDiffusion(line.data(), out.data(), 8), 0u);  // held until the page ends
  // Flush writes the held line, and a second Flush finds nothing left.
  EXPECT_EQ(state.Flush(out.data()), 1u);
  EXPECT_EQ(out[0], 0x55);  // pixel 0 white (error -127), pixel 1 black (e -55, x 73), ...
  EXPECT_EQ(state.htLine(), 1u);
  EXPECT_EQ(state.Flush(out.data()), 0u);
}

TEST(ErrorDiffusion, SecondLineStartsWithTheFirstLinesLastError) {
  // Line 0 ends with error 73 in its last slot, which is line 1's left error:
  // line 1 pixel 0 gets e = (7·73 − 416) / 16 = 5 and stays white.
  const Bytes page = {128, 128, 130, 120};
  ErrorDiffusionState state(2);
  Bytes out(2, 0xEE);
  EXPECT_EQ(state.ErrorDiffusion(page.data(), out.data(), 4), 1u);
  EXPECT_EQ(state.Flush(out.data() + 1), 1u);
  EXPECT_EQ(out, (Bytes{0x40, 0x40}));
}

TEST(ErrorDiffusion, OutputDoesNotDependOnChunking) {
  for (DWORD w : {1u, 9u, 24u}) {
    // A smooth page with a few sharp edges, so that the edge stop matters.
    Bytes page(w * 12);
    // Values of 250 break a 90-to-96 pattern at intervals, giving sharp edges.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>((i * 37 / w) % 256 < 200 ? 90 + i % 7 : 250);
    ErrorDiffusionState whole(w);
    Bytes expected(LineartBytesPerLine(w) * 12);
    // The whole page in one call, plus Flush for the held line, must fill all 12 lines.
    DWORD n = whole.ErrorDiffusion(page.data(), expected.data(), static_cast<DWORD>(page.size()));
    n += whole.Flush(expected.data() + n);
    ASSERT_EQ(n, expected.size());

    for (DWORD chunk : {1u, 5u}) {
      ErrorDiffusionState state(w);
      Bytes out(expected.size());
      DWORD written = 0;
      // The same page fed one line or five lines at a time (the last five-line chunk has only two)
      // must give the same bytes.
      for (DWORD line = 0; line < 12; line += chunk) {
        const DWORD lines = std::min(chunk, 12 - line);
        written += state.ErrorDiffusion(page.data() + line * w, out.data() + written, lines * w);
      }
      written += state.Flush(out.data() + written);
      EXPECT_EQ(written, expected.size());
      EXPECT_EQ(out, expected) << "w=" << w << " chunk=" << chunk;
    }
  }
}

TEST(ErrorDiffusion, ResetStartsAFreshJob) {
  const Bytes page = random_bytes(20 * 4, 3);
  ErrorDiffusionState state(20);
  Bytes first(3 * 4), second(3 * 4);
  DWORD n = state.ErrorDiffusion(page.data(), first.data(), 80);
  state.Flush(first.data() + n);
  // Reset with the same width drops the first pass's state, so the second pass reproduces the
  // first.
  state.Reset(20);
  n = state.ErrorDiffusion(page.data(), second.data(), 80);
  state.Flush(second.data() + n);
  EXPECT_EQ(first, second);
}

}  // namespace
