// PNG files read back with libpng as an image viewer reads them, for the
// tests that compare written pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace toolstest {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = -1;
  size_t stride = 0;
  uint32_t per_metre = 0;  // pixels per metre, as pHYs gives them
  std::vector<uint8_t> data;

  // Sample k (0 grey or R, 1 G, 2 B, 3 alpha) of pixel (x, y); 0 or 1 at 1 bit.
  int sample(uint32_t x, uint32_t y, int k = 0) const;
};

// Decodes `path`; false on a broken file.
bool decode_png(const std::filesystem::path& path, Image& image);

}  // namespace toolstest
