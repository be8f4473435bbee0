/*
 * Reads a device's button report into press flags and a function number, builds the launcher's
 * named-event names for a scanner, and decides when a timed notification is due. GetSystemTimeMs
 * supplies the millisecond clock that TimedNotificationDue compares with the window it keeps
 * between calls.
 */
#include "service/button_events.h"

#include <chrono>

#include "common/xml_store.h"
#include "platform/clock.h"

namespace {

// The launcher's hardware class, which prefixes all its events.
constexpr char16_t kLauncherPrefix[] = u"Global\\{01374A39-52F6-4686-BF5B-123406380A82}!";
constexpr int kSimplexButton = 20;
constexpr int kDuplexButton = 30;

}  // namespace

// function starts at 1. A /Buttons/Event element alone sets only function and leaves the other
// outputs untouched. Otherwise the Button's ID must be 20 or 30 to set pressed and duplex, and its
// Event's text must be Long or Short; an Event without Function keeps function unchanged.
bool ParseButtons(const std::u16string& text, bool& pressed, bool& duplex, bool& long_press, int& function) {
  function = 1;
  MSXML6StoreSTL store;
  if (!store.LoadFromString(text.c_str()) || !store.SeekRoot()) return false;
  if (store.Seek(u"/Buttons/Event")) {
    function = store.GetAttributeInt(u"Function", -1);
    return function != -1;
  }
  if (!store.Seek(u"/Buttons/Button")) return false;
  switch (store.GetAttributeInt(u"ID", -1)) {
    case kDuplexButton:
      pressed = false;
      duplex = true;
      break;
    case kSimplexButton:
      pressed = true;
      duplex = false;
      break;
    default: return false;
  }
  if (!store.Seek(u"/Buttons/Button/Event")) return false;
  const int event_function = store.GetAttributeInt(u"Function", -1);
  if (event_function != -1) function = event_function;
  std::u16string kind;
  store.GetText(kind);
  if (kind == u"Long") {
    long_press = true;
    return true;
  }
  if (kind == u"Short") {
    long_press = false;
    return true;
  }
  return false;
}

// Example: function 3 gives kLauncherPrefix, then the name, then "!SIMPLEX:F3!2".
std::u16string LauncherFunctionEventName(const std::u16string& friendly_name, int function) {
  const std::string number = std::to_string(function);
  const std::string previous = std::to_string(function - 1);
  return kLauncherPrefix + friendly_name + u"!SIMPLEX:F" + std::u16string(number.begin(), number.end()) + u"!" +
         std::u16string(previous.begin(), previous.end());
}

std::u16string LauncherConfigureEventName(const std::u16string& friendly_name) {
  return kLauncherPrefix + friendly_name + u"!Configure";
}

ULONGLONG GetSystemTimeMs() {
  using namespace std::chrono;
  const SYSTEMTIME now = platform::utc_time();
  const sys_days day = year_month_day{year{now.wYear}, month{now.wMonth}, std::chrono::day{now.wDay}};
  const sys_days epoch = year_month_day{year{1601}, January, std::chrono::day{1}};
  const milliseconds of_day =
      hours{now.wHour} + minutes{now.wMinute} + seconds{now.wSecond} + milliseconds{now.wMilliseconds};
  return static_cast<ULONGLONG>((duration_cast<milliseconds>(day - epoch) + of_day).count());
}

// The first call opens the window and fires; a signalled event restarts the window without firing.
// Otherwise it fires when more than one period has passed since the last firing and the window is
// younger than half a period plus a-b minutes. Example: a=5, b=2 gives a 60000 ms period and a
// 210000 ms window; a=4, b=2 gives a zero remainder, so the period is b*60000/2 = 60000.
bool TimedNotificationDue(TimedNotificationWindow& window, bool signalled, ULONGLONG now, DWORD a, DWORD b) {
  constexpr ULONGLONG kMinute = 60000;
  if (window.start == 0) {
    window.start = window.last = now;
    return true;
  }
  if (signalled) {
    window.start = window.last = now;
    return false;
  }
  ULONGLONG period = (a % b) * kMinute;
  if (period == 0) period = b * kMinute / 2;
  if (now - window.last > period && now - window.start < period / 2 + (a - b) * kMinute) {
    window.last = now;
    return true;
  }
  return false;
}
