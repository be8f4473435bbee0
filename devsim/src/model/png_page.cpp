// A PNG file as the page on the flatbed, decoded once into 8-bit RGB.
#include <png.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "page_source.h"

namespace devsim {
namespace {

// Width times height is checked against this cap before 3 bytes per pixel are allocated.
constexpr uint64_t kMaxPixels = 120'000'000;  // about 13 x 17 in at 600 dpi

class PngPage final : public PageSource {
 public:
  PngPage(std::vector<BYTE> pixels, uint32_t width, uint32_t height, unsigned dpi)
      : pixels_(std::move(pixels)), width_(width), height_(height), dpi_(dpi) {}

  void row(uint32_t y, std::span<const uint32_t> xs, BYTE* rgb) const override {
    // Platen rows (1/600 inch) are scaled to image rows with rounding down. At 300 dpi, platen row
    // 601 reads image row 300.
    uint64_t py = uint64_t{y} * dpi_ / 600;
    // Rows below the image are white.
    if (py >= height_) {
      std::memset(rgb, 255, xs.size() * 3);
      return;
    }
    // Rows are packed at width times 3 bytes, matching the row stride of 0 passed to
    // png_image_finish_read.
    const BYTE* line = pixels_.data() + py * width_ * 3;
    for (uint32_t x : xs) {
      uint64_t px = uint64_t{x} * dpi_ / 600;
      if (px < width_) {
        std::memcpy(rgb, line + px * 3, 3);
      } else {
        // Columns right of the image are white.
        std::memset(rgb, 255, 3);
      }
      rgb += 3;
    }
  }

 private:
  std::vector<BYTE> pixels_;
  uint32_t width_;
  uint32_t height_;
  unsigned dpi_;
};

// Owns a libpng simplified-read image.
struct PngImage {
  // Zero-initialised as the simplified API needs. The destructor frees the image on every return
  // path, including the error returns.
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::shared_ptr<const PageSource> load_png_page(const std::filesystem::path& file, unsigned dpi, std::string& error) {
  std::error_code ec;
  // The error_code overload turns a missing or inaccessible path into false rather than an
  // exception.
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = "not a file: " + file.string();
    return nullptr;
  }
  // The resolution is checked before any decoding work.
  if (dpi == 0 || dpi > 2400) {
    error = "page resolution must be 1..2400 dpi";
    return nullptr;
  }
  PngImage png;
  if (!png_image_begin_read_from_file(&png.image, file.c_str())) {
    error = "cannot read PNG " + file.string() + ": " + png.image.message;
    return nullptr;
  }
  // The product is formed in 64 bits so it cannot overflow before the comparison; zero sizes are
  // rejected too.
  if (uint64_t{png.image.width} * png.image.height > kMaxPixels || png.image.width == 0 || png.image.height == 0) {
    error = "PNG page too large or empty";
    return nullptr;
  }
  // Asking for 8-bit RGB makes PNG_IMAGE_SIZE count 3 bytes per pixel.
  png.image.format = PNG_FORMAT_RGB;
  std::vector<BYTE> pixels(PNG_IMAGE_SIZE(png.image));
  // An image with alpha is composited onto this white background.
  const png_color white{255, 255, 255};
  // A stride of 0 means packed rows, and no colour map is used.
  if (!png_image_finish_read(&png.image, &white, pixels.data(), 0, nullptr)) {
    error = "cannot decode PNG " + file.string() + ": " + png.image.message;
    return nullptr;
  }
  return std::make_shared<PngPage>(std::move(pixels), png.image.width, png.image.height, dpi);
}

}  // namespace devsim
