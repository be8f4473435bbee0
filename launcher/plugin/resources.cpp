/*
 * Embeds the module's PNG pictures in the library with assembler directives and serves them
 * decoded. kPictures maps each resource id and icon size to its bytes. Find picks an entry, Decode
 * turns it into RGBA pixels through libpng's simplified API, and the two loaders return a bitmap
 * or a new icon built from the result.
 */
#include "resources.h"

#include <png.h>

#include <span>

// The PNG files are placed in the library byte for byte; the assembler
// finds them in launcher/resources/ (the build names the folder).
#define QL4HAL_PICTURE(symbol, file)                                                           \
  __asm__(".pushsection .rodata." #symbol                                                      \
          ",\"a\",@progbits\n"                                                                 \
          ".globl " #symbol "\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" file             \
          "\"\n"                                                                               \
          ".globl " #symbol "_end\n.hidden " #symbol "_end\n" #symbol "_end:\n.popsection\n"); \
  extern "C" const BYTE symbol[];                                                              \
  extern "C" const BYTE symbol##_end[]

// Each use defines two hidden symbols, the first byte and the byte just past the last, so the span
// between them is the file's size.
QL4HAL_PICTURE(ql4hal_bitmap_201, "bitmap_201.png");
QL4HAL_PICTURE(ql4hal_icon_202_16, "icon_202_16.png");
QL4HAL_PICTURE(ql4hal_icon_202_24, "icon_202_24.png");
QL4HAL_PICTURE(ql4hal_icon_202_32, "icon_202_32.png");
QL4HAL_PICTURE(ql4hal_icon_202_48, "icon_202_48.png");
QL4HAL_PICTURE(ql4hal_icon_202_256, "icon_202_256.png");

namespace {

struct Picture {
  int id;
  int size;  // of an icon image; 0 for a bitmap
  std::span<const BYTE> png;
};

#define QL4HAL_BYTES(symbol) std::span<const BYTE>(symbol, symbol##_end)

const Picture kPictures[] = {
    {IDB_SCANNER, 0, QL4HAL_BYTES(ql4hal_bitmap_201)},   {IDI_SCANNER, 16, QL4HAL_BYTES(ql4hal_icon_202_16)},
    {IDI_SCANNER, 24, QL4HAL_BYTES(ql4hal_icon_202_24)}, {IDI_SCANNER, 32, QL4HAL_BYTES(ql4hal_icon_202_32)},
    {IDI_SCANNER, 48, QL4HAL_BYTES(ql4hal_icon_202_48)}, {IDI_SCANNER, 256, QL4HAL_BYTES(ql4hal_icon_202_256)},
};

// A PNG image as 32-bit pixels; false when it does not decode.
bool Decode(std::span<const BYTE> png, platform::Bitmap& bitmap) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // begin_read parses only the header and fills in width and height, which then size the pixel
  // buffer.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  // The product is computed in size_t; for example, a 256 × 256 icon needs 65536 pixels, 262144
  // bytes at 4 per pixel.
  std::vector<platform::Rgba> pixels(size_t{image.width} * image.height);
  static_assert(sizeof(platform::Rgba) == 4);
  // A row stride of 0 means rows packed at width × 4 bytes, which matches the vector's layout.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  bitmap.width = static_cast<LONG>(image.width);
  bitmap.height = static_cast<LONG>(image.height);
  bitmap.pixels = std::move(pixels);
  return true;
}

const Picture* Find(int id, int size) {
  for (const Picture& picture : kPictures) {
    if (picture.id == id && picture.size == size) return &picture;
  }
  return nullptr;
}

}  // namespace

bool LoadBitmapResource(int id, platform::Bitmap& bitmap) {
  // Size 0 selects a bitmap entry rather than one of the icon sizes.
  const Picture* picture = Find(id, 0);
  return picture && Decode(picture->png, bitmap);
}

HICON LoadIconResource(int id, int size) {
  // A size of 0 or less could match the bitmap's entry, so it is refused before the search.
  const Picture* picture = size > 0 ? Find(id, size) : nullptr;
  platform::Bitmap image;
  // The decoded picture must be exactly size × size, so an icon is never scaled: a request for 48
  // accepts only a 48 × 48 image.
  if (!picture || !Decode(picture->png, image) || image.width != size || image.height != size) return nullptr;
  return platform::create_icon(image);
}
