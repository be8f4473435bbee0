// The button thread's pure parts: the Buttons document, the launcher's
// event names, the timed notification's rule, and the named-event
// operations over real named events.
#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "service/button_events.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

TEST(ButtonEventsTest, ParseButtonsTable) {
  struct Case {
    const char16_t* text;
    bool ok;
    bool pressed;
    bool duplex;
    bool long_press;
    int function;
  };
  const Case cases[] = {
      {u"<Buttons>\r\n<Event Function=\"4\"></Event>\r\n</Buttons>", true, false, false, false, 4},
      {u"<Buttons><Event/></Buttons>", false, false, false, false, -1},
      {u"<Buttons><Button ID=\"20\"><Event Function=\"3\">Short</Event><XPath>x</XPath></Button></Buttons>", true, true,
       false, false, 3},
      {u"<Buttons><Button ID=\"20\"><Event Function=\"2\">Long</Event></Button></Buttons>", true, true, false, true, 2},
      {u"<Buttons><Button ID=\"30\"><Event Function=\"5\">Short</Event></Button></Buttons>", true, false, true, false,
       5},
      // Without a Function the function stays 1.
      {u"<Buttons><Button ID=\"20\"><Event>Long</Event></Button></Buttons>", true, true, false, true, 1},
      // The kind is compared with its case; the flags set before stay.
      {u"<Buttons><Button ID=\"20\"><Event Function=\"3\">long</Event></Button></Buttons>", false, true, false, false,
       3},
      {u"<Buttons><Button ID=\"20\"></Button></Buttons>", false, true, false, false, 1},
      {u"<Buttons><Button ID=\"40\"><Event Function=\"3\">Short</Event></Button></Buttons>", false, false, false, false,
       1},
      {u"<Buttons/>", false, false, false, false, 1},
      {u"not a document", false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::to_utf8(c.text));
    bool pressed = false;
    bool duplex = false;
    bool long_press = false;
    int function = 0;
    EXPECT_EQ(ParseButtons(c.text, pressed, duplex, long_press, function), c.ok);
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(duplex, c.duplex);
    EXPECT_EQ(long_press, c.long_press);
    EXPECT_EQ(function, c.function);
  }
}

TEST(ButtonEventsTest, LauncherEventNames) {
  EXPECT_EQ(LauncherFunctionEventName(u"Scanner A", 3),
            u"Global\\{01374A39-52F6-4686-BF5B-123406380A82}!Scanner A!SIMPLEX:F3!2");
  EXPECT_EQ(LauncherFunctionEventName(u"Scanner A", 12),
            u"Global\\{01374A39-52F6-4686-BF5B-123406380A82}!Scanner A!SIMPLEX:F12!11");
  EXPECT_EQ(LauncherConfigureEventName(u"Scanner A"),
            u"Global\\{01374A39-52F6-4686-BF5B-123406380A82}!Scanner A!Configure");
}

TEST(ButtonEventsTest, TimedNotificationRule) {
  constexpr ULONGLONG kMinute = 60000;
  constexpr ULONGLONG t0 = 400000 * kMinute;
  // a = 7, b = 3: the period is 1 minute and the window lasts 4.5 minutes.
  // a = 6, b = 3: a mod b is 0, so the period is 1.5 minutes.
  struct Step {
    bool signalled;
    ULONGLONG at;  // minutes after t0, in tenths
    bool due;
  };
  struct Case {
    DWORD a;
    DWORD b;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {7, 3, {{false, 0, true}, {false, 5, false}, {false, 11, true}, {false, 15, false}, {false, 22, true}}},
      // The window closes 4.5 minutes after it opened.
      {7, 3, {{false, 0, true}, {false, 44, true}, {false, 56, false}}},
      // A signalled event opens a new window and answers false.
      {7, 3, {{false, 0, true}, {false, 60, false}, {true, 61, false}, {false, 72, true}}},
      {6, 3, {{false, 0, true}, {false, 15, false}, {false, 16, true}, {false, 31, false}, {false, 33, true}}},
  };
  for (const Case& c : cases) {
    TimedNotificationWindow window;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << c.a << "/" << c.b << " at " << step.at);
      EXPECT_EQ(TimedNotificationDue(window, step.signalled, t0 + step.at * kMinute / 10, c.a, c.b), step.due);
    }
  }
}

TEST(ButtonEventsTest, SystemTimeCountsFrom1601) {
  // 2020-01-01 is 13,222,569,600 s after 1601-01-01; the clock is later.
  EXPECT_GT(GetSystemTimeMs(), 13222569600000ull);
  EXPECT_LT(GetSystemTimeMs(), 13222569600000ull + 200ull * 365 * 86400000);
}

class NamedEventTest : public platform::testing::RootTest {
 protected:
  NoParent parent_;
};

TEST_F(NamedEventTest, NamedEventOperations) {
  CQRMHALScanner scanner(&parent_, kFaultPath, kLLDName, u"", true);
  const std::u16string name = u"Global\\launcher test";
  // Missing events: nothing to do, still true; the timed test is false.
  EXPECT_TRUE(scanner.SignalNamedEvent(name));
  EXPECT_TRUE(scanner.TestNamedEvent(name));
  EXPECT_FALSE(scanner.IsTimedNotificationDue(name, 7, 3));

  platform::Event event = platform::Event::create(platform::to_utf8(name), true, false);
  ASSERT_TRUE(event.valid());
  EXPECT_TRUE(scanner.TestNamedEvent(name));
  EXPECT_EQ(event.wait(0), WAIT_TIMEOUT);
  EXPECT_TRUE(scanner.SignalNamedEvent(name));
  EXPECT_EQ(event.wait(0), WAIT_OBJECT_0);
  // Periods that cannot make a window, whatever the event.
  EXPECT_FALSE(scanner.IsTimedNotificationDue(name, 0, 3));
  EXPECT_FALSE(scanner.IsTimedNotificationDue(name, 3, 0));
  EXPECT_FALSE(scanner.IsTimedNotificationDue(name, 2, 3));
  // The first question with the event present opens the window.
  EXPECT_TRUE(scanner.IsTimedNotificationDue(name, 7, 3));
}

}  // namespace
}  // namespace servicetest
