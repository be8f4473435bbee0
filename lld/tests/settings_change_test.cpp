// Settings changes through Control against the emulator: each rule's
// adjustments and refusals, the module settings that share ordinary paths,
// and the sleep time that reaches the device.
#include <gtest/gtest.h>

#include "control_fixture.h"
#include "lld/lld_error.h"
#include "platform/wide_string.h"

namespace {

using namespace lld;
using lldtest::ControlTest;
using lldtest::RangeSetting;
using lldtest::TextAt;
using lldtest::UnderHardware;
using lldtest::UnderStream;

// XPaths into the current-settings document. All stream settings are read from the black-and-white
// stream "Mono10".
constexpr char16_t kSleep[] = u"//SleepTimeout/Range/Value";
constexpr char16_t kBrightness[] = u"//Item[@ID=\"Mono10\"]/ImageQuality/Brightness/Range/Value";
constexpr char16_t kContrast[] = u"//Item[@ID=\"Mono10\"]/ImageQuality/Contrast/Range/Value";
constexpr char16_t kGamma[] = u"//Item[@ID=\"Mono10\"]/ImageQuality/GammaCorrection/Range/Value";
constexpr char16_t kAlignments[] = u"//Item[@ID=\"Mono10\"]/Format/Alignments/Range/Value";
constexpr char16_t kResolution[] = u"//Item[@ID=\"Mono10\"]/Resolutions/Enum/Value";
constexpr char16_t kFrame[] = u"//Item[@ID=\"Mono10\"]/Frame";

using SettingsChangeTest = ControlTest;

// Each case sends one range value and checks the result code and the text stored afterwards. A
// valid value is stored exactly as sent, so "30.0" and "1.50" keep their spelling and " 45 " is
// stored trimmed to "45". Adjusted values go to the bound or to the grid point below. For example,
// gamma "2.35" becomes "2.3", and "9" becomes the maximum "4.0". Non-numbers such as "inf", "nan"
// and "1,5" fall to the minimum: 1 for Brightness, 0.5 for gamma. "1e30" also falls to the
// minimum, while thirty-one digits go to 255.
TEST_F(SettingsChangeTest, RangesAreAdjustedIntoRangeAndGrid) {
  struct Case {
    const char16_t* setting;
    const char16_t* read;
    const char16_t* sent;
    const char16_t* stored;
    DWORD code;
  };
  const Case cases[] = {
      {u"SleepTimeout", kSleep, u"30", u"30", 0},
      {u"SleepTimeout", kSleep, u"300", u"240", LLD_E_VALUE_ADJUSTED},
      {u"SleepTimeout", kSleep, u"-5", u"0", LLD_E_VALUE_ADJUSTED},
      {u"SleepTimeout", kSleep, u"30.0", u"30.0", 0},
      {u"SleepTimeout", kSleep, u"30.5", u"30", LLD_E_VALUE_ADJUSTED},
      // Text that is not a number as a whole counts as below the minimum.
      {u"SleepTimeout", kSleep, u"abc", u"0", LLD_E_VALUE_ADJUSTED},
      {u"SleepTimeout", kSleep, u"30abc", u"0", LLD_E_VALUE_ADJUSTED},
      {u"SleepTimeout", kSleep, u" 45 ", u"45", 0},
      {u"Brightness", kBrightness, u"12.7", u"12", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"12.0", u"12.0", 0},
      {u"Brightness", kBrightness, u"0", u"1", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"abc", u"1", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"256", u"255", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"1e30", u"1", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"inf", u"1", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"nan", u"1", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"1000000000000000000000000000000", u"255", LLD_E_VALUE_ADJUSTED},
      {u"Brightness", kBrightness, u"-1000000000000000000000000000000", u"1", LLD_E_VALUE_ADJUSTED},
      {u"GammaCorrection", kGamma, u"2.35", u"2.3", LLD_E_VALUE_ADJUSTED},
      {u"GammaCorrection", kGamma, u"9", u"4.0", LLD_E_VALUE_ADJUSTED},
      {u"GammaCorrection", kGamma, u"0.2", u"0.5", LLD_E_VALUE_ADJUSTED},
      {u"GammaCorrection", kGamma, u"1.5", u"1.5", 0},
      {u"GammaCorrection", kGamma, u"4", u"4", 0},
      {u"GammaCorrection", kGamma, u"1.50", u"1.50", 0},
      {u"GammaCorrection", kGamma, u"1,5", u"0.5", LLD_E_VALUE_ADJUSTED},
      {u"Alignments", kAlignments, u"2", u"1", LLD_E_VALUE_ADJUSTED},
  };
  // Only SleepTimeout sits under HardwareSettings. Alignments goes under the stream's Format and
  // the others under its ImageQuality, matching the paths read back.
  for (const Case& c : cases) {
    const std::u16string setting = RangeSetting(c.setting, c.sent);
    const bool hardware = std::u16string_view(c.setting) == u"SleepTimeout";
    const std::u16string document =
        hardware ? UnderHardware(setting)
                 : UnderStream(u"Mono10", std::u16string(c.setting) == u"Alignments"
                                              ? u"<Format>" + setting + u"</Format>"
                                              : u"<ImageQuality>" + setting + u"</ImageQuality>");
    const std::string label = platform::to_utf8(std::u16string(c.setting) + u" " + c.sent);
    EXPECT_EQ(SetCurrent(document), c.code) << label;
    // Every case sends its own value, so a value left by an earlier case never decides a later
    // one.
    EXPECT_EQ(TextAt(Current(), c.read), c.stored) << label;
  }
}

// Setting 30 first fixes a known state. Then a Range with no Value and an unclosed document are
// both refused as invalid XML, and the supported document must not change.
TEST_F(SettingsChangeTest, MissingRangeValueIsRefusedAndChangesNothing) {
  ASSERT_EQ(SetCurrent(UnderHardware(RangeSetting(u"SleepTimeout", u"30"))), 0u);
  const std::u16string before = Supported();
  EXPECT_EQ(SetCurrent(UnderHardware(u"<SleepTimeout><Range/></SleepTimeout>")), LLD_E_INVALID_XML);
  EXPECT_EQ(SetCurrent(u"<Scanner><HardwareSettings>"), LLD_E_INVALID_XML);
  EXPECT_EQ(Supported(), before);
}

// Only IsCurrent="true" in exactly that case marks a current value. "false", "TRUE" or no
// attribute fall back to the default 200, with the adjusted code. An unsupported value is skipped:
// 250 alone gives the default, but 250 followed by 300 takes 300 with no adjustment. Two supported
// current values keep the first, 300, and report an adjustment. An empty enum, or elements not
// named Value, are refused.
TEST_F(SettingsChangeTest, EnumTakesOneSupportedCurrentValueElseTheDefault) {
  struct Case {
    const char16_t* values;
    const char16_t* current;
    DWORD code;
  };
  const Case cases[] = {
      {u"<Value IsCurrent=\"true\">600</Value>", u"600", 0},
      {u"<Value IsCurrent=\"true\">250</Value>", u"200", LLD_E_VALUE_ADJUSTED},
      {u"<Value IsCurrent=\"true\">300</Value><Value IsCurrent=\"true\">600</Value>", u"300", LLD_E_VALUE_ADJUSTED},
      {u"<Value IsCurrent=\"true\">250</Value><Value IsCurrent=\"true\">300</Value>", u"300", 0},
      {u"<Value>300</Value>", u"200", LLD_E_VALUE_ADJUSTED},
      {u"<Value IsCurrent=\"false\">300</Value>", u"200", LLD_E_VALUE_ADJUSTED},
      {u"<Value IsCurrent=\"TRUE\">300</Value>", u"200", LLD_E_VALUE_ADJUSTED},
      {u"", u"200", LLD_E_INVALID_XML},
      {u"<Val IsCurrent=\"true\">300</Val>", u"200", LLD_E_INVALID_XML},
  };
  for (const Case& c : cases) {
    const std::string label = platform::to_utf8(c.values);
    // The refusals must leave 600 in force.
    if (c.code == LLD_E_INVALID_XML) {
      ASSERT_EQ(SetCurrent(UnderStream(u"Mono10",
                                       u"<Resolutions><Enum><Value IsCurrent=\"true\">600</Value>"
                                       u"</Enum></Resolutions>")),
                0u);
    }
    EXPECT_EQ(SetCurrent(
                  UnderStream(u"Mono10", u"<Resolutions><Enum>" + std::u16string(c.values) + u"</Enum></Resolutions>")),
              c.code)
        << label;
    EXPECT_EQ(TextAt(Current(), kResolution), c.code == LLD_E_INVALID_XML ? u"600" : c.current) << label;
  }
  // An enum the scanner does not have is passed over.
  EXPECT_EQ(SetCurrent(UnderHardware(u"<Duplexer><Enum><Value IsCurrent=\"true\">On</Value></Enum></Duplexer>")), 0u);
}

// A stream is set only when its Item carries IsSet="true". An item without it leaves the default
// Mono10 with success. An unknown ID, a missing ID or an empty list are refused, and Mono10 stays
// set.
TEST_F(SettingsChangeTest, ListSetsTheNamedItemsElseTheDefault) {
  const auto streams = [](const std::u16string& items) {
    return u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
           u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List>" +
           items + u"</List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
  };
  struct Case {
    const char16_t* items;
    const char16_t* set;  // the stream ids set afterwards, in document order
    DWORD code;
  };
  const Case cases[] = {
      {u"<Item ID=\"Color10\" IsSet=\"true\"/>", u"Color10", 0},
      {u"<Item ID=\"Color10\" IsSet=\"true\"/><Item ID=\"Gray10\" IsSet=\"true\"/>", u"Color10 Gray10", 0},
      {u"<Item ID=\"Color10\"/>", u"Mono10", 0},
      {u"<Item ID=\"Color99\" IsSet=\"true\"/>", u"Mono10", LLD_E_INVALID_XML},
      {u"<Item IsSet=\"true\"/>", u"Mono10", LLD_E_INVALID_XML},
      {u"", u"Mono10", LLD_E_INVALID_XML},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetCurrent(streams(c.items)), c.code) << platform::to_utf8(c.items);
    const std::u16string current = Current();
    std::u16string set;
    // Ids are checked in the fixed order Color10, Gray10, Mono10, which is the order the expected
    // strings use.
    for (const char16_t* id : {u"Color10", u"Gray10", u"Mono10"}) {
      const std::u16string path = u"//Item[@ID=\"" + std::u16string(id) + u"\"][@IsSet=\"true\"]";
      if (lldtest::CountNodes(current, path.c_str()) == 1) set += (set.empty() ? u"" : u" ") + std::u16string(id);
    }
    EXPECT_EQ(set, c.set) << platform::to_utf8(c.items);
    // Back to the default stream for the next case.
    ASSERT_EQ(SetCurrent(streams(u"<Item ID=\"Mono10\" IsSet=\"true\"/>")), 0u);
  }
}

// The cases imply the limits: Top + Length at most 17000, Left + Width at most 11900, and Width
// and Length at least 150. A Top or Left that leaves no room for 150 resets the whole frame to 0 0
// 8500 11000; so does a negative Top. Otherwise the far side is cut. For example, Top 10000 with
// Length 11000 gives Length 17000 − 10000 = 7000.
TEST_F(SettingsChangeTest, FrameIsKeptInsideTheFlatbedsLimits) {
  struct Case {
    const char16_t* sent;  // Top, Left, Width, Length
    int top, left, width, length;
    DWORD code;
  };
  const Case cases[] = {
      {u"0 0 8500 11000", 0, 0, 8500, 11000, 0},
      {u"17000 0 8500 11000", 0, 0, 8500, 11000, LLD_E_VALUE_ADJUSTED},
      {u"16851 0 8500 150", 0, 0, 8500, 150, LLD_E_VALUE_ADJUSTED},
      {u"-1 0 8500 11000", 0, 0, 8500, 11000, LLD_E_VALUE_ADJUSTED},
      {u"16850 0 8500 150", 16850, 0, 8500, 150, 0},
      {u"0 5000 8500 11000", 0, 5000, 6900, 11000, LLD_E_VALUE_ADJUSTED},
      {u"0 11751 8500 11000", 0, 0, 8500, 11000, LLD_E_VALUE_ADJUSTED},
      {u"0 0 8500 100", 0, 0, 8500, 150, LLD_E_VALUE_ADJUSTED},
      {u"10000 0 8500 11000", 10000, 0, 8500, 7000, LLD_E_VALUE_ADJUSTED},
      {u"0 0 100 11000", 0, 0, 150, 11000, LLD_E_VALUE_ADJUSTED},
      // Sums beyond 32 bits do not slip through.
      {u"100 0 8500 2147483647", 100, 0, 8500, 16900, LLD_E_VALUE_ADJUSTED},
      {u"0 100 2147483647 11000", 0, 100, 11800, 11000, LLD_E_VALUE_ADJUSTED},
  };
  for (const Case& c : cases) {
    // Each side is parsed as an int; 2147483647 is the largest value sent and still fits.
    int t = 0, l = 0, w = 0, n = 0;
    const std::string sent = platform::to_utf8(c.sent);
    ASSERT_EQ(std::sscanf(sent.c_str(), "%d %d %d %d", &t, &l, &w, &n), 4);
    const std::u16string frame = u"<Frame><Top>" + platform::to_utf16(std::to_string(t)) + u"</Top><Left>" +
                                 platform::to_utf16(std::to_string(l)) + u"</Left><Width>" +
                                 platform::to_utf16(std::to_string(w)) + u"</Width><Length>" +
                                 platform::to_utf16(std::to_string(n)) + u"</Length></Frame>";
    // In the last two cases, 100 + 2147483647 would wrap in 32 bits. The stored lengths 16900 =
    // 17000 − 100 and 11800 = 11900 − 100 show the sums are not wrapped.
    EXPECT_EQ(SetCurrent(UnderStream(u"Mono10", frame)), c.code) << sent;
    const std::u16string current = Current();
    const std::u16string base = kFrame;
    const auto read = [&](const char16_t* side) { return TextAt(current, (base + u"/" + side).c_str()); };
    EXPECT_EQ(read(u"Top"), platform::to_utf16(std::to_string(c.top))) << sent;
    EXPECT_EQ(read(u"Left"), platform::to_utf16(std::to_string(c.left))) << sent;
    EXPECT_EQ(read(u"Width"), platform::to_utf16(std::to_string(c.width))) << sent;
    EXPECT_EQ(read(u"Length"), platform::to_utf16(std::to_string(c.length))) << sent;
  }
  // The overscan choice of a side travels with it; an unknown one does not.
  ASSERT_EQ(SetCurrent(UnderStream(u"Mono10",
                                   u"<Frame><Top OverScan=\"On\">0</Top><Left OverScan=\"\">0</Left>"
                                   u"<Width OverScan=\"Maybe\">8500</Width><Length>11000</Length></Frame>")),
            0u);
  const std::u16string current = Current();
  EXPECT_EQ(TextAt(current, (std::u16string(kFrame) + u"/Top/@OverScan").c_str()), u"On");
  EXPECT_EQ(TextAt(current, (std::u16string(kFrame) + u"/Left/@OverScan").c_str()), u"Off");
  EXPECT_EQ(TextAt(current, (std::u16string(kFrame) + u"/Width/@OverScan").c_str()), u"<none>");
}

// The current settings carry module settings whose paths are those of the
// black-and-white stream's ordinary Brightness, Contrast and
// GammaCorrection: sending them back changes nothing.
TEST_F(SettingsChangeTest, UnchangedCurrentSettingsChangeNothing) {
  // The module settings with a ModuleID are echoed back along with everything else. The ordinary
  // values must stay at their defaults, 128, 128 and 1.0, rather than being overwritten through
  // the shared paths. The supported document carries no module settings, but the reset-settings
  // document does.
  const std::u16string current = Current();
  ASSERT_GT(lldtest::CountNodes(current, u"//*[@ModuleID]"), 0);
  EXPECT_EQ(SetCurrent(current), 0u);
  const std::u16string after = Current();
  EXPECT_EQ(TextAt(after, kBrightness), u"128");
  EXPECT_EQ(TextAt(after, kContrast), u"128");
  EXPECT_EQ(TextAt(after, kGamma), u"1.0");
  EXPECT_EQ(lldtest::CountNodes(Supported(), u"//*[@ModuleID]"), 0);
  EXPECT_GT(lldtest::CountNodes(Document(QRMHAL_CC_RESET_SETTINGS), u"//*[@ModuleID]"), 0);
}

// A Gray gamma table of 1278 characters is refused outright, with no adjustment, and the supported
// settings stay as they were.
TEST_F(SettingsChangeTest, BadGammaTableIsRefusedAndChangesNothing) {
  const std::u16string before = Supported();
  const std::u16string gray(1278, u'0');
  EXPECT_EQ(SetCurrent(UnderStream(u"Mono10", u"<ImageQuality><Gamma><EightBit><Gray>" + gray +
                                                  u"</Gray></EightBit></Gamma></ImageQuality>")),
            LLD_E_INVALID_VALUE);
  EXPECT_EQ(Supported(), before);
}

// The device takes the new sleep time, also when another setting was
// adjusted in the same change; the next configuration read shows it.
TEST_F(SettingsChangeTest, SleepTimeReachesTheDevice) {
  // Reopen makes Supported read the configuration again, so "30" there means the device took the
  // value.
  EXPECT_EQ(SetCurrent(UnderHardware(RangeSetting(u"SleepTimeout", u"30"))), 0u);
  Reopen();
  EXPECT_EQ(TextAt(Supported(), kSleep), u"30");
  // The value is clamped to 240 and reported as adjusted. The clamped value is still written to
  // the device, as the read after reopening shows.
  EXPECT_EQ(SetCurrent(UnderHardware(RangeSetting(u"SleepTimeout", u"300"))), LLD_E_VALUE_ADJUSTED);
  Reopen();
  EXPECT_EQ(TextAt(Supported(), kSleep), u"240");
}

}  // namespace
