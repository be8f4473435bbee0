// What the button thread reads and announces: the low-level driver's
// Buttons document, the button launcher's event names, and the rule of the
// timed notification.
#pragma once

#include <string>

#include "platform/types.h"

// The Buttons document of a button poll. True when it parses: either no
// event is pending ("/Buttons/Event", function set) or a button is
// ("/Buttons/Button": ID 20 the simplex button, pressed; ID 30 the duplex
// one; its Event gives the function and "Long" or "Short"). The flags set
// before a failure stay set. `function` starts at 1.
bool ParseButtons(const std::u16string& text, bool& pressed, bool& duplex, bool& long_press, int& function);

// The launcher's events for the scanner named `friendly_name`: the one of
// function `function` and the one that asks for the launcher's settings.
std::u16string LauncherFunctionEventName(const std::u16string& friendly_name, int function);
std::u16string LauncherConfigureEventName(const std::u16string& friendly_name);

// The current UTC time in milliseconds since 1 January 1601.
ULONGLONG GetSystemTimeMs();

// The window of the timed notification: when it opened and when it last
// answered true (0 before the first answer).
struct TimedNotificationWindow {
  ULONGLONG start = 0;
  ULONGLONG last = 0;
};
// Whether a notification is due at `now` for the periods `a` and `b` in
// minutes, with the launcher's event `signalled` or not; updates `window`.
// The caller has checked that a and b are non-zero, a >= b and the event
// exists.
bool TimedNotificationDue(TimedNotificationWindow& window, bool signalled, ULONGLONG now, DWORD a, DWORD b);
