// The conversion of settings documents into the engine's scan window and
// gamma tables, on the MK900's settings.
#include <gtest/gtest.h>

#include <limits>

#include <functional>

#include "lld/lld_error.h"
#include "lld/scanner_configuration.h"
#include "settings_fixture.h"

namespace {

using namespace lld;
using lldtest::Edit;
using lldtest::Edited;
using lldtest::SettingsTest;
using lldtest::WindowBytes;

// Selectors for the three stream items of the settings document; the edits below build on them.
const std::u16string kColor = u"//Item[@ID=\"Color10\"]";
const std::u16string kGray = u"//Item[@ID=\"Gray10\"]";
const std::u16string kMono = u"//Item[@ID=\"Mono10\"]";

// Edits that choose `stream` at `dpi` instead of the black-and-white stream at 200.
std::vector<Edit> Choose(const std::u16string& stream, const char16_t* dpi) {
  // A null value takes away an attribute. Here that removes Mono10's IsSet and the 200 dpi entry's
  // IsCurrent, then sets both on the chosen stream and resolution.
  return {{kMono, u"IsSet", nullptr},
          {stream, u"IsSet", u"true"},
          {stream + u"//Resolutions/Enum/Value[.=\"200\"]", u"IsCurrent", nullptr},
          {stream + u"//Resolutions/Enum/Value[.=\"" + dpi + u"\"]", u"IsCurrent", u"true"}};
}

// Joins two edit lists. The left list is taken by value, so Choose(...) + extra builds a case
// without changing either input.
std::vector<Edit> operator+(std::vector<Edit> a, const std::vector<Edit>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The window fields a case is checked against, in the same order as the initializers in the case
// table.
struct Expected {
  BYTE scan_mode, bits, ht_pattern;
  WORD resolution, pixels;
  DWORD bytes_per_line;
  WORD left, top, width, length;
  DWORD line_count, options;
};

// halftone_num goes into the shared inquiry before each conversion. It is 2 unless a case asks for
// more, as the Halftone2 case does with 3.
struct WindowCase {
  const char* name;
  std::vector<Edit> edits;  // of the full document
  Expected expected;
  BYTE halftone_num = 2;
};

class ConversionTest : public SettingsTest {
 protected:
  void SetUp() override { InitModel(); }
  // True only when ConvertXmlToSettings accepts the document.
  bool Convert(const std::u16string& document) { return model_.ConvertXmlToSettings(document); }
};

// Each case edits the full supported document, converts it and compares the resulting window.
// Default trace at 200 dpi: a frame 2544 wide and 3300 long gives 1696 pixels (2544·200/300), 212
// bytes a line (1696 one-bit pixels / 8) and 2200 lines (3300·200/300). For "left 1000 with left
// overscan", left becomes 150 and width 2700 (2550 + 150), giving 1800 pixels.
TEST_F(ConversionTest, SettingsDocumentsGiveTheirWindows) {
  const std::u16string full = model_.Supported();
  const std::vector<WindowCase> cases = {
      {"default", {}, {0, 1, 1, 200, 1696, 212, 0, 0, 2544, 3300, 2200, 0}},
      {"colour 300 dpi, filter ignored",
       Choose(kColor, u"300") + std::vector<Edit>{{kColor + u"//Filters/Enum/Value", u"", u"Red"}},
       {4, 24, 1, 300, 2550, 7650, 0, 0, 2550, 3300, 3300, 0}},
      {"grey 150 dpi", Choose(kGray, u"150"), {2, 8, 1, 150, 1272, 1272, 0, 0, 2544, 3300, 1650, 0}},
      {"top 0 with top overscan",
       {{kMono + u"/Frame/Top", u"OverScan", u"On"}},
       {0, 1, 1, 200, 1696, 212, 0, 0, 2544, 3300, 2200, kWindowTopOverscan}},
      {"top 1000 with top overscan",
       {{kMono + u"/Frame/Top", u"", u"1000"}, {kMono + u"/Frame/Top", u"OverScan", u"On"}},
       {0, 1, 1, 200, 1696, 212, 0, 150, 2544, 3450, 2300, kWindowTopOverscan}},
      {"length overscan",
       {{kMono + u"/Frame/Length", u"OverScan", u"On"}},
       {0, 1, 1, 200, 1696, 212, 0, 0, 2544, 3450, 2300, kWindowLengthOverscan}},
      {"left 1000 with left overscan",
       {{kMono + u"/Frame/Left", u"", u"1000"}, {kMono + u"/Frame/Left", u"OverScan", u"On"}},
       {0, 1, 1, 200, 1800, 225, 150, 0, 2700, 3300, 2200, kWindowLeftOverscan}},
      {"auto overscan at the origin",
       {{kMono + u"/Frame/Width", u"OverScan", u"Auto"}},
       {0, 1, 1, 200, 1800, 225, 0, 0, 2700, 3450, 2300, 0xF}},
      {"Halftone2",
       {{kMono + u"//BitDepthReductions/Enum/Value", u"", u"Halftone2"}},
       {1, 1, 3, 200, 1680, 210, 0, 0, 2520, 3300, 2200, 0},
       3},
      {"error diffusion",
       {{kMono + u"//BitDepthReductions/Enum/Value", u"", u"ErrorDiffusion"}},
       {1, 1, 3, 200, 1664, 208, 0, 0, 2496, 3300, 2200, 0}},
  };
  for (const WindowCase& c : cases) {
    // The halftone count is written before every case, so a raised count from one case does not
    // carry into the next.
    SharedConfiguration().inquiry.HalftoneNum = c.halftone_num;
    ASSERT_TRUE(Convert(Edited(full, c.edits))) << c.name;
    const ScanWindow& w = model_.GetWindowDescription();
    const ScanParam& p = w.Param;
    const Expected& e = c.expected;
    // The unary plus promotes BYTE and WORD fields to int, so gtest prints a mismatch as a number
    // rather than as a character.
    EXPECT_EQ(+p.ScanMode, e.scan_mode) << c.name;
    EXPECT_EQ(+p.ScanMethod, kScanMethodFlatbed) << c.name;
    EXPECT_EQ(+p.BitsPerPixel, e.bits) << c.name;
    EXPECT_EQ(+p.HTPatternNo, e.ht_pattern) << c.name;
    EXPECT_EQ(+p.Xres, e.resolution) << c.name;
    EXPECT_EQ(+p.YRes, e.resolution) << c.name;
    EXPECT_EQ(+p.PixelNum, e.pixels) << c.name;
    EXPECT_EQ(+w.BytesPerLine, e.bytes_per_line) << c.name;
    EXPECT_EQ(+p.Left, e.left) << c.name;
    EXPECT_EQ(+p.Top, e.top) << c.name;
    EXPECT_EQ(+p.Width, e.width) << c.name;
    EXPECT_EQ(+p.Length, e.length) << c.name;
    EXPECT_EQ(+p.HiWordLength, 0) << c.name;
    EXPECT_EQ(+p.LineNum, e.line_count) << c.name;
    EXPECT_EQ(+w.LineCount, e.line_count) << c.name;
    EXPECT_EQ(+w.OptionFlags, e.options) << c.name;
    EXPECT_EQ(+p.ColorFilter, 0) << c.name;
    EXPECT_EQ(+p.Invert, 0) << c.name;
    EXPECT_EQ(+p.ExtScanParam, 0x9000) << c.name;
    EXPECT_EQ(+p.ExtIndex, 1) << c.name;
    EXPECT_EQ(+p.ExtSize, 2) << c.name;
    // Only the sum of the three exposures is fixed, at 300.
    EXPECT_EQ(p.RExp + p.GExp + p.BExp, 300) << c.name;
    EXPECT_EQ(+p.Highlight, 255) << c.name;
    EXPECT_EQ(model_.GetSourceID(), u"Flatbed") << c.name;
  }
}

// Reset and every change convert the current settings from the tree they
// built; converting the current-settings text gives the same engine data.
TEST_F(ConversionTest, EngineDataAreThoseOfTheCurrentSettingsText) {
  // The defaulted == compares the window bytes, all three gamma tables and the matrix together.
  struct EngineData {
    std::vector<BYTE> window, tables;
    ColorMatrix matrix;
    bool operator==(const EngineData&) const = default;
  };
  // The gamma channels lie 512 bytes apart in one buffer, so the 1536 bytes from red onward cover
  // red, green and blue.
  auto engine_data = [&] {
    BYTE *red, *green, *blue;
    WORD size = 0;
    model_.GetGammaTable(&red, &green, &blue, &size, true);
    return EngineData{WindowBytes(model_), std::vector<BYTE>(red, red + 1536), model_.GetMartix()};
  };
  // Before any change, the model holds the reset's window, which is the default one at 200 dpi.
  EXPECT_EQ(+model_.GetWindowDescription().Param.PixelNum, 1696);
  EXPECT_EQ(+model_.GetWindowDescription().Param.Length, 3300);
  const std::vector<std::pair<const char*, std::vector<Edit>>> changes = {
      {"after the reset", {}},
      {"colour at 300 dpi, brightness 200",
       Choose(kColor, u"300") + std::vector<Edit>{{kColor + u"//Brightness/Range/Value", u"", u"200"}}},
      {"grey at 150 dpi with length overscan",
       Choose(kGray, u"150") + std::vector<Edit>{{kGray + u"/Frame/Length", u"OverScan", u"On"}}},
  };
  // Every change goes through SetCurrent, which may answer LLD_E_VALUE_ADJUSTED. The engine data
  // it built must match what converting the model's Current() text gives afterwards.
  for (const auto& [what, edits] : changes) {
    if (!edits.empty()) {
      const DWORD result = model_.SetCurrent(Edited(model_.Supported(), edits));
      ASSERT_TRUE(result == 0 || result == LLD_E_VALUE_ADJUSTED) << what << ": " << result;
    }
    const EngineData built = engine_data();
    ASSERT_TRUE(Convert(model_.Current())) << what;
    EXPECT_TRUE(engine_data() == built) << what;
  }
}

// Brightness goes into the tables; in line art folded with the threshold.
TEST_F(ConversionTest, LineArtFoldsTheThresholdIntoTheBrightness) {
  const std::u16string full = model_.Supported();
  // In line art the threshold is folded into the brightness: a threshold of 128 gives 127 and a
  // threshold of 0 gives 191. Each table entry must then equal ToneCurve with that folded
  // brightness, contrast 128 and gamma 1.0.
  for (auto [threshold, folded] : {std::pair{u"128", 127}, std::pair{u"0", 191}}) {
    ASSERT_TRUE(Convert(Edited(full, {{kMono + u"//Threshold/Range/Value", u"", threshold}})));
    BYTE *red, *green, *blue;
    WORD size = 0;
    model_.GetGammaTable(&red, &green, &blue, &size, true);
    EXPECT_EQ(size, 256);
    // The size reported is 256 entries, yet the channels are spaced 512 bytes apart.
    EXPECT_EQ(green - red, 512);
    EXPECT_EQ(blue - green, 512);
    for (int e = 0; e < 256; ++e) {
      const BYTE want = ToneCurve(static_cast<BYTE>(e), static_cast<BYTE>(folded), 128, 1.0);
      ASSERT_EQ(red[e], want) << e;
      ASSERT_EQ(blue[e], want) << e;
    }
  }
}

TEST_F(ConversionTest, AFailingStepKeepsThePreviousEngineData) {
  const std::u16string full = model_.Supported();
  // Colour data first, so that the previous data differ from every default.
  ASSERT_TRUE(Convert(Edited(full, Choose(kColor, u"300"))));
  const std::vector<BYTE> window = WindowBytes(model_);
  BYTE *red, *green, *blue;
  WORD size = 0;
  model_.GetGammaTable(&red, &green, &blue, &size, true);
  const std::vector<BYTE> tables(red, red + 1536);
  const ColorMatrix matrix = model_.GetMartix();

  // device runs just before the conversion so it can change the shared inquiry. Its default does
  // nothing.
  struct Failing {
    const char* name;
    std::vector<Edit> edits;
    std::function<void()> device = [] {};
  };
  const std::vector<Failing> cases = {
      {"no frame width", {{kMono + u"/Frame/Width", u"", nullptr}}},
      {"frame length 0", {{kMono + u"/Frame/Length", u"", u"0"}}},
      {"no current resolution", {{kMono + u"//Resolutions/Enum/Value", u"IsCurrent", nullptr}}},
      {"short gamma table", {{kMono + u"//Gamma/EightBit/Gray", u"", u"0x00 0x01"}}},
      {"short matrix", {{kMono + u"//Matrix/TwelveBitMatrix", u"", u"0x400"}}},
      {"no invert", {{kMono + u"//Invert", u"", nullptr}}},
      {"no gamma correction", {{kMono + u"//GammaCorrection", u"", nullptr}}},
      {"no bit depth", {{kMono, u"BitDepth", nullptr}}},
      {"no set stream", {{kMono, u"IsSet", nullptr}}},
      {"no set source", {{u"//Item[@ID=\"Flatbed\"]", u"IsSet", nullptr}}},
      {"unknown reduction", {{kMono + u"//BitDepthReductions/Enum/Value", u"", u"Dither"}}},
      {"halftone beyond the device's patterns", {{kMono + u"//BitDepthReductions/Enum/Value", u"", u"Halftone2"}}},
      {"line-art pixel bound 0", {}, [] { SharedConfiguration().inquiry.LineartPixelBound = 0; }},
  };
  for (const Failing& c : cases) {
    // The inquiry is saved here and restored after the conversion, so a device change stays within
    // its own case.
    const ScannerAbilityEx inquiry = SharedConfiguration().inquiry;
    c.device();
    // Each failing conversion must leave the earlier colour window, tables, matrix and source
    // exactly as they were.
    EXPECT_FALSE(Convert(Edited(full, c.edits))) << c.name;
    SharedConfiguration().inquiry = inquiry;
    EXPECT_EQ(WindowBytes(model_), window) << c.name;
    model_.GetGammaTable(&red, &green, &blue, &size, true);
    EXPECT_EQ(std::vector<BYTE>(red, red + 1536), tables) << c.name;
    EXPECT_EQ(model_.GetMartix(), matrix) << c.name;
    EXPECT_EQ(model_.GetSourceID(), u"Flatbed") << c.name;
  }
  // Text that does not parse also fails, and the window stays as it was.
  EXPECT_FALSE(Convert(u"<Scanner>"));
  EXPECT_EQ(WindowBytes(model_), window);
}

TEST(ToneCurve, MapsAsTheEngineExpects) {
  // Brightness 128, contrast 128 and gamma 1.0 map each value to itself. The other calls pin
  // single points of the curve.
  for (int e = 0; e < 256; ++e) EXPECT_EQ(ToneCurve(static_cast<BYTE>(e), 128, 128, 1.0), e);
  EXPECT_EQ(ToneCurve(0, 255, 128, 1.0), 253);
  EXPECT_EQ(ToneCurve(100, 128, 128, 2.0), 159);
  EXPECT_EQ(ToneCurve(0, 1, 128, 1.0), 0);
}

// Numbers of the documents are read in the "C" locale and in one syntax
// only: blanks, sign, digits, "." and digits.
TEST(ParseNumberC, ReadsOnlyPlainDecimals) {
  // Parsing stops at the first character outside the syntax, so "12abc" gives 12, "1e3" gives 1
  // and "1,5" gives 1. Text that does not begin with the syntax gives 0: hex, inf, nan, a leading
  // ".", the empty string and "- 1".
  const std::pair<const char16_t*, double> cases[] = {
      {u"1.0", 1.0},  {u"2.3", 2.3}, {u"  -0.5", -0.5}, {u"+4", 4.0}, {u"3.", 3.0}, {u"12abc", 12}, {u"1e3", 1.0},
      {u"0x10", 0.0}, {u"inf", 0.0}, {u"nan", 0.0},     {u".5", 0.0}, {u"", 0.0},   {u"1,5", 1.0},  {u"- 1", 0.0},
  };
  for (auto [text, value] : cases) EXPECT_DOUBLE_EQ(ParseNumberC(text), value) << platform::to_utf8(text);
  // Past a double's range: the sign's infinity when too large, 0 when too
  // small.
  const std::u16string huge = u"1" + std::u16string(309, u'0');
  EXPECT_EQ(ParseNumberC(huge), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseNumberC(u"-" + huge + u".5"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseNumberC(u"0." + std::u16string(400, u'0') + u"1"), 0.0);
}

}  // namespace
