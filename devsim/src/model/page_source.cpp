/*
 * Implements the synthetic page sources and the factories that choose them. make_page dispatches
 * on PageKind and gives the chart page for any kind other than pattern, solid or png.
 * make_sheet_side wraps a page so that later sheets read rows further down and rear sides come out
 * inverted.
 */
#include "page_source.h"

#include <cstring>

namespace devsim {
namespace {

class PatternPage final : public PageSource {
 public:
  // The casts truncate to mod 256. For example, x 300 and y 10 give R 44, G 10, B 54 (310 mod
  // 256).
  void row(uint32_t y, std::span<const uint32_t> xs, BYTE* rgb) const override {
    const BYTE g = static_cast<BYTE>(y);
    for (uint32_t x : xs) {
      *rgb++ = static_cast<BYTE>(x);
      *rgb++ = g;
      *rgb++ = static_cast<BYTE>(x + y);
    }
  }
};

class SolidPage final : public PageSource {
 public:
  explicit SolidPage(std::array<BYTE, 3> rgb) : rgb_(rgb) {}
  void row(uint32_t, std::span<const uint32_t> xs, BYTE* rgb) const override {
    // Every column gets the same three bytes, and the row number is unused.
    for (size_t i = 0; i < xs.size(); ++i, rgb += 3) std::memcpy(rgb, rgb_.data(), 3);
  }

 private:
  std::array<BYTE, 3> rgb_;
};

class SheetSide final : public PageSource {
 public:
  SheetSide(std::shared_ptr<const PageSource> page, uint32_t shift, bool rear)
      : page_(std::move(page)), shift_(shift), rear_(rear) {}
  void row(uint32_t y, std::span<const uint32_t> xs, BYTE* rgb) const override {
    // The sheet's offset is added to the row, so sheet 2 at row 0 reads source row 80.
    page_->row(y + shift_, xs, rgb);
    if (!rear_) return;
    // The inversion runs after the wrapped page has written the row, turning each byte v into 255
    // - v; white becomes black.
    for (size_t i = 0; i < xs.size() * 3; ++i) rgb[i] = static_cast<BYTE>(~rgb[i]);
  }

 private:
  std::shared_ptr<const PageSource> page_;
  uint32_t shift_;
  bool rear_;
};

constexpr uint32_t kSheetShiftRows = 40;

}  // namespace

std::shared_ptr<const PageSource> make_sheet_side(std::shared_ptr<const PageSource> page, uint32_t sheet, bool rear) {
  // Sheet 0's front is handed back unwrapped, so it costs no extra call per row.
  if (sheet == 0 && !rear) return page;
  return std::make_shared<SheetSide>(std::move(page), sheet * kSheetShiftRows, rear);
}

std::shared_ptr<const PageSource> make_pattern_page() { return std::make_shared<PatternPage>(); }

std::shared_ptr<const PageSource> make_solid_page(std::array<BYTE, 3> rgb) { return std::make_shared<SolidPage>(rgb); }

std::shared_ptr<const PageSource> make_page(PageKind kind, const std::filesystem::path& png, unsigned png_dpi,
                                            std::array<BYTE, 3> solid, std::string& error) {
  switch (kind) {
    case PageKind::pattern: return make_pattern_page();
    case PageKind::solid: return make_solid_page(solid);
    case PageKind::png: return load_png_page(png, png_dpi, error);
    // This also covers the chart kind and any value not listed above.
    default: return make_chart_page();
  }
}

}  // namespace devsim
