#include "sheet_tray.h"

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

}  // namespace devsim
