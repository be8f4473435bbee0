// Qt ends the process with an abort when the display that DISPLAY or
// WAYLAND_DISPLAY names cannot be reached (a stale remote login, say). While
// a DisplayGuard lives, that end is the program's own instead: `message` on
// the error output, then Qt's own words (for a fatal end that was not the
// display's), and exit status 1. Qt's other messages pass as before.
#pragma once

#include <string>

namespace panelhost {

class DisplayGuard {
 public:
  explicit DisplayGuard(std::string message);
  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace panelhost
