// What lies on the flatbed, sampled one platen row at a time. Coordinates are
// platen units of 1/600 inch from the top-left corner of the glass.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "devsim/profile_table.h"
#include "platform/types.h"

namespace devsim {

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Writes R, G, B for each column of `xs` (platen X) on platen row `y`
  // into rgb (3 x xs.size() bytes). One call per image line.
  virtual void row(uint32_t y, std::span<const uint32_t> xs, BYTE* rgb) const = 0;
};

// R = X mod 256, G = Y mod 256, B = (X + Y) mod 256.
std::shared_ptr<const PageSource> make_pattern_page();
// The built-in test chart (layout in test_chart.h).
std::shared_ptr<const PageSource> make_chart_page();
std::shared_ptr<const PageSource> make_solid_page(std::array<BYTE, 3> rgb);
// One side of the sheet numbered `sheet` that the feeder took from its tray:
// `page` moved up by 40 platen rows a sheet, its colours inverted on the
// rear, so that sheets and sides differ. Sheet 0's front is `page` itself.
std::shared_ptr<const PageSource> make_sheet_side(std::shared_ptr<const PageSource> page, uint32_t sheet, bool rear);
// A PNG file laid at the platen origin at `dpi`; white beyond its edges.
// Null with `error` set when the file cannot be read.
std::shared_ptr<const PageSource> load_png_page(const std::filesystem::path& file, unsigned dpi, std::string& error);
// The page of `kind` (a solid page of `solid`, the PNG `png` at `png_dpi`);
// null with `error` set when the PNG cannot be read.
std::shared_ptr<const PageSource> make_page(PageKind kind, const std::filesystem::path& png, unsigned png_dpi,
                                            std::array<BYTE, 3> solid, std::string& error);

}  // namespace devsim
