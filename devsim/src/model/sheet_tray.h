// The sheet feeder's tray: how many sheets lie in it and how long each is.
// "Loaded" is a tray that never runs out (one sheet per SCAN for ever). A
// part of its own, so that every device model with a feeder takes its sheets
// from the same tray.
#pragma once

#include <cstdint>
#include <optional>

namespace devsim {

// One sheet taken from the tray: its number since the tray was filled (0 for
// the first) and its length in 1/300 inch (0: as long as the scan window).
struct Sheet {
  uint32_t number = 0;
  uint32_t length = 0;
};

class SheetTray {
 public:
  // Endless sheets of the window's length.
  void load() { fill(std::nullopt, 0); }
  // `count` sheets of `length` (1/300 inch; 0: the window's length).
  void fill(std::optional<uint32_t> count, uint32_t length);
  void empty() { fill(0, 0); }

  bool has_paper() const { return !left_ || *left_ > 0; }
  // The next sheet; nothing when the tray is empty.
  std::optional<Sheet> take();

 private:
  std::optional<uint32_t> left_ = 0;  // none: endless
  uint32_t length_ = 0;
  uint32_t taken_ = 0;
};

// The lines a side of `sheet` gives in a window of `window_lines` lines at
// `y_res` dpi: the window's when the sheet is as long as it, else the
// sheet's own (at least one).
uint32_t sheet_side_lines(const Sheet& sheet, uint32_t window_lines, uint16_t y_res);

}  // namespace devsim
