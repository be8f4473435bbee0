// ScanParam records as the driver's tests, its test programs and the
// benchmarks ask for pages: a window from the platen's corner, every field
// that is not set left 0. Free of GoogleTest, so that the benchmarks and the
// scanning client build it without the tests.
#pragma once

#include "cmddriver/records.h"
#include "cmddriver/scan_modes.h"
#include "platform/types.h"

namespace cmddriver::testing {

class ScanParamBuilder {
 public:
  constexpr ScanParamBuilder() = default;
  // Starts from `from`: a record changed in a few fields.
  constexpr explicit ScanParamBuilder(const ScanParam& from) : p_(from) {}

  // ScanMode, with the BitsPerPixel of the mode: 1 for line art and
  // halftone, 8 for grey, 24 for the others.
  constexpr ScanParamBuilder& mode(BYTE scan_mode) {
    p_.ScanMode = scan_mode;
    p_.BitsPerPixel = is_one_bit_mode(scan_mode) ? 1 : scan_mode == kScanModeGray ? 8 : 24;
    return *this;
  }
  constexpr ScanParamBuilder& bits(BYTE bits_per_pixel) {
    p_.BitsPerPixel = bits_per_pixel;
    return *this;
  }
  // Width × Length, in 1/300 inch.
  constexpr ScanParamBuilder& window(WORD width, WORD length) {
    p_.Width = width;
    p_.Length = length;
    return *this;
  }
  // PixelNum × LineNum.
  constexpr ScanParamBuilder& pixels(WORD pixels, WORD lines) {
    p_.PixelNum = pixels;
    p_.LineNum = lines;
    return *this;
  }
  constexpr ScanParamBuilder& resolution(WORD x, WORD y) {
    p_.Xres = x;
    p_.YRes = y;
    return *this;
  }
  // A window of `width` × `length` (1/300 inch) at `dpi` on both axes, with
  // the pixels and lines it holds.
  constexpr ScanParamBuilder& area(WORD width, WORD length, WORD dpi) {
    return window(width, length)
        .pixels(static_cast<WORD>(width * dpi / 300), static_cast<WORD>(length * dpi / 300))
        .resolution(dpi, dpi);
  }
  constexpr ScanParamBuilder& method(BYTE scan_method) {
    p_.ScanMethod = scan_method;
    return *this;
  }
  // HTPatternNo: 1 is the device's first pattern, one past its patterns
  // error diffusion.
  constexpr ScanParamBuilder& pattern(BYTE number) {
    p_.HTPatternNo = number;
    return *this;
  }
  constexpr ScanParamBuilder& highlight(BYTE value) {
    p_.Highlight = value;
    return *this;
  }
  constexpr ScanParamBuilder& filter(BYTE color_filter) {
    p_.ColorFilter = color_filter;
    return *this;
  }
  // BGline: background lines the application asks for.
  constexpr ScanParamBuilder& background_lines(BYTE lines) {
    p_.BGline = lines;
    return *this;
  }

  constexpr ScanParam build() const { return p_; }

 private:
  ScanParam p_{};
};

}  // namespace cmddriver::testing
