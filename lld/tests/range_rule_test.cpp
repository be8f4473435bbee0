// The range rule on ranges the MK900's settings do not have, and the timer
// values of a settings change that is refused.
#include <gtest/gtest.h>

#include "lld/lld_error.h"
#include "lld/scanner_configuration.h"
#include "lld/settings_change.h"
#include "platform/wide_string.h"
#include "settings_fixture.h"

namespace {

using namespace lld;

constexpr int64_t kOne = 1000000;

TEST(RangeRuleTest, InvalidValuesGoToTheBoundOrTheGridBelow) {
  struct Case {
    int64_t lo, hi, step;
    const char16_t* sent;
    const char16_t* adjusted;  // null: valid as sent
  };
  // Numbers past a double's range: 309 digits still fit, 310 and 401 do
  // not, and a fraction whose first digit comes after 400 zeros is 0.
  const std::u16string digits309 = u"1" + std::u16string(308, u'0');
  const std::u16string digits310 = digits309 + u"0";
  const std::u16string digits401 = u"1" + std::u16string(400, u'0');
  const std::u16string below_digits310 = u"-" + digits310;
  const std::u16string tiny = u"0." + std::u16string(400, u'0') + u"1";
  const Case cases[] = {
      {0, 240 * kOne, kOne, digits309.c_str(), u"240"},
      {0, 240 * kOne, kOne, digits310.c_str(), u"240"},
      {0, 255 * kOne, kOne, digits401.c_str(), u"255"},
      {0, 255 * kOne, kOne, below_digits310.c_str(), u"0"},
      {kOne, 255 * kOne, kOne, tiny.c_str(), u"1"},
      {0, 255 * kOne, kOne, tiny.c_str(), nullptr},
      {0, 10 * kOne, 3 * kOne, u"9", nullptr},
      {0, 10 * kOne, 3 * kOne, u"10", u"9"},
      {0, 10 * kOne, 3 * kOne, u"11", u"10"},
      {0, 10 * kOne, kOne / 2, u"2.7", u"2.500000"},
      {kOne / 4, kOne, kOne / 4, u"0.3", u"0.25"},
      {kOne / 4, kOne, kOne / 4, u"0.75", nullptr},
      // Truncation of the fixed point: 4.1 reads one unit low.
      {0, 10 * kOne, kOne / 10, u"4.1", u"4.000000"},
      {0, 10 * kOne, kOne, u"+7", nullptr},
      {0, 10 * kOne, kOne, u"7.", u"0"},
      {0, 10 * kOne, kOne, u".5", u"0"},
      {0, 10 * kOne, kOne, u"0x10", u"0"},
      {0, 10 * kOne, kOne, u"", u"0"},
      {-5 * kOne, 5 * kOne, kOne, u"-1e300", u"-5"},
      {-5 * kOne, 5 * kOne, kOne, u"99999999999999999999", u"5"},
  };
  for (const Case& c : cases) {
    const auto adjusted = AdjustRangeValue(c.sent, c.lo, c.hi, c.step);
    const std::string label = platform::to_utf8(c.sent);
    if (!c.adjusted) {
      EXPECT_FALSE(adjusted.has_value()) << label;
    } else {
      ASSERT_TRUE(adjusted.has_value()) << label;
      EXPECT_EQ(*adjusted, c.adjusted) << label;
    }
  }
}

// A change refused after its sleep time was read leaves the process's NVM
// copy alone.
class RefusedChangeTest : public lldtest::SettingsTest {};

TEST_F(RefusedChangeTest, TimersStayWhenTheChangeIsRefused) {
  SharedConfiguration().ranges.sleep_max = 240;
  InitModel();
  ASSERT_EQ(SharedConfiguration().nvm.PowerSavingTime, 15);
  const std::u16string gray(1278, u'0');
  const std::u16string document =
      u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>30</Value></Range></SleepTimeout></HardwareSettings>"
      u"<DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
      u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"Mono10\" IsSet=\"true\"><ImageQuality><Gamma>"
      u"<EightBit><Gray>" +
      gray +
      u"</Gray></EightBit></Gamma></ImageQuality></Item></List></Streams></Item></List></ImageSources></Item></List>"
      u"</DocumentSources></Scanner>";
  const std::u16string current = model_.Current();
  EXPECT_EQ(model_.SetCurrent(document), LLD_E_INVALID_VALUE);
  EXPECT_EQ(SharedConfiguration().nvm.PowerSavingTime, 15);
  EXPECT_EQ(model_.Current(), current);
  EXPECT_EQ(model_.SetCurrent(document.substr(0, document.find(u"<DocumentSources>")) + u"</Scanner>"), 0u);
  EXPECT_EQ(SharedConfiguration().nvm.PowerSavingTime, 30);
}

}  // namespace
