/*
 * Reads a PNG file with libpng into an Image: header fields first, then every row into one buffer
 * of stride bytes per row, which sample() indexes afterwards.
 */
#include "png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace toolstest {

int Image::sample(uint32_t x, uint32_t y, int k) const {
  const uint8_t* row = data.data() + y * stride;
  // At 1 bit, pixel x is bit 7 - x % 8 of byte x / 8, so x = 10 is bit 5 of byte 1.
  if (bit_depth == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  const int channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : colour_type == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  return row[x * channels + k];
}

bool decode_png(const std::filesystem::path& path, Image& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any read error, so the structs and file are freed and false
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  image.colour_type = png_get_color_type(png, info);
  image.stride = png_get_rowbytes(png, info);
  png_uint_32 x_per_metre = 0, y_per_metre = 0;
  int unit = 0;
  // per_metre is set only for square pixels measured in metres; otherwise it keeps its earlier
  // value.
  if (png_get_pHYs(png, info, &x_per_metre, &y_per_metre, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
      x_per_metre == y_per_metre) {
    image.per_metre = x_per_metre;
  }
  image.data.resize(image.stride * image.height);
  // Rows are stored as libpng hands them over, with no transforms, so samples keep the file's
  // packing.
  for (uint32_t y = 0; y < image.height; ++y) png_read_row(png, image.data.data() + y * image.stride, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

}  // namespace toolstest
