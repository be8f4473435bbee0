/*
 * Backend that makes a computed test page. StartPage fixes the page format from the request, and
 * ReadRows draws the requested rows from that stored format. FormatOf derives the page geometry,
 * and MakeBackend picks a backend by name.
 */
#include <cmath>

#include "backend.h"
#include "pattern.h"

namespace twain_ds {
namespace {

class PatternBackend : public Backend {
 public:
  ReplySpec StartPage(const PageRequest& request, PageFormat& format) override {
    format_ = format = FormatOf(request);
    return ReplySpec{};
  }

  TW_UINT16 ReadRows(uint32_t first_row, uint32_t rows, TW_UINT8* out) override {
    for (uint32_t row = 0; row < rows; ++row) {
      PatternRow(first_row + row, format_.width, format_.bits_per_pixel, out + size_t{row} * format_.stride);
    }
    return TWCC_SUCCESS;
  }

 private:
  PageFormat format_;
};

uint32_t Pixels(double inches, double dpi) {
  // Zero when either value is not positive; 8.5 inches at 200 dpi gives 1700 pixels.
  return inches > 0 && dpi > 0 ? static_cast<uint32_t>(std::lround(inches * dpi)) : 0;
}

}  // namespace

PageFormat FormatOf(const PageRequest& request) {
  PageFormat format;
  // Any pixel type other than RGB or grey becomes 1-bit line art.
  format.bits_per_pixel = request.pixel_type == TWPT_RGB ? 24 : request.pixel_type == TWPT_GRAY ? 8 : 1;
  // A nonzero width or length in the request wins over one computed from the layout's edges.
  format.width = request.width ? request.width : Pixels(request.right - request.left, request.x_dpi);
  format.length = request.length ? request.length : Pixels(request.bottom - request.top, request.y_dpi);
  format.stride = PatternStride(format.width, format.bits_per_pixel);
  return format;
}

std::unique_ptr<Backend> MakeBackend(const std::string& name) {
  if (name == "pattern") return std::make_unique<PatternBackend>();
  if (name == "scanner") return MakeScannerBackend();
  // An unknown name gives null, which Open answers with TWCC_OPERATIONERROR.
  return nullptr;
}

}  // namespace twain_ds
