/*
 * Counts the sheets in the feeder tray. take() lowers a finite count and numbers the sheets from 0
 * since the last fill.
 */
#include "sheet_tray.h"

#include <algorithm>

namespace devsim {

void SheetTray::fill(std::optional<uint32_t> count, uint32_t length) {
  left_ = count;
  length_ = length;
  taken_ = 0;
}

std::optional<Sheet> SheetTray::take() {
  if (!has_paper()) return std::nullopt;
  if (left_) --*left_;
  return Sheet{taken_++, length_};
}

uint32_t sheet_side_lines(const Sheet& sheet, uint32_t window_lines, uint16_t y_res) {
  if (sheet.length == 0) return window_lines;
  // The sheet length in 1/300 inch is scaled to y_res, then clamped to 1..window_lines. For
  // example, 3300 at 200 dpi gives 2200 lines.
  const uint64_t lines = uint64_t{sheet.length} * y_res / 300;
  return static_cast<uint32_t>(std::clamp<uint64_t>(lines, 1, window_lines));
}

}  // namespace devsim
