/*
 * Builds the headers of an uncompressed Windows bitmap (BMP) for 1-, 4-, 8- and 24-bit images,
 * with a grey palette for the palette depths. PyxarBitmapPixelBytes and PyxarBitmapRowBytes give a
 * row's packed bytes and its length padded to four bytes. PyxarBitmapHeaders uses them for its
 * sizes and returns an empty vector for any other depth. WriteNullBMP writes those headers alone
 * to a file.
 */
#include "cmddriver/variants/pyxar_bitmap.h"

#include "cmddriver/platform_object.h"
#include "platform/byte_order.h"

namespace {

constexpr DWORD kHeadersSize = 54;
constexpr DWORD kInfoHeaderSize = 40;

DWORD palette_entries(WORD bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Pixels per metre of a resolution in dpi.
DWORD per_metre(WORD dpi) { return DWORD{dpi} * 10000 / 254; }

}  // namespace

// Counted in 64 bits so a large width cannot wrap: width 10 gives 2 bytes at 1 bit and 30 at 24
// bits; other depths give 0.
uint64_t PyxarBitmapPixelBytes(WORD bits, DWORD width) {
  switch (bits) {
    case 1: return (uint64_t{width} + 7) / 8;
    case 4: return (uint64_t{width} + 1) / 2;
    case 8: return width;
    case 24: return uint64_t{width} * 3;
    default: return 0;
  }
}

DWORD PyxarBitmapRowBytes(WORD bits, DWORD width) {
  // Rounded up to a multiple of four, so 30 bytes become 32.
  return static_cast<DWORD>((PyxarBitmapPixelBytes(bits, width) + 3) / 4 * 4);
}

std::vector<BYTE> PyxarBitmapHeaders(WORD bits, WORD xdpi, WORD ydpi, DWORD width, DWORD height) {
  const DWORD row = PyxarBitmapRowBytes(bits, width);
  if (row == 0) return {};
  const DWORD entries = palette_entries(bits);
  const DWORD palette = entries * 4;
  const DWORD image = height * row;
  std::vector<BYTE> h(kHeadersSize + palette);
  BYTE* p = h.data();
  p[0] = 'B';
  p[1] = 'M';
  // The offsets follow the 14-byte file header and the 40-byte info header. The compression field
  // at 30 stays zero, meaning uncompressed, and the positive height makes the rows bottom-up.
  platform::store_le32(p + 2, image + palette + kHeadersSize);
  platform::store_le32(p + 10, palette + kHeadersSize);
  platform::store_le32(p + 14, kInfoHeaderSize);
  platform::store_le32(p + 18, width);
  platform::store_le32(p + 22, height);
  platform::store_le16(p + 26, 1);
  platform::store_le16(p + 28, bits);
  platform::store_le32(p + 34, image);
  platform::store_le32(p + 38, per_metre(xdpi));
  platform::store_le32(p + 42, per_metre(ydpi));
  platform::store_le32(p + 46, entries);
  platform::store_le32(p + 50, entries);
  for (DWORD i = 0; i < entries; ++i) {
    BYTE grey = 0;
    // At 1 bit, index 0 is white and 1 is black. At 4 bits the steps are 16, with index 15 raised
    // to 255 instead of 240. At 8 bits it is a ramp; each entry's fourth byte stays 0.
    if (bits == 1) grey = i == 0 ? 255 : 0;
    if (bits == 4) grey = i == 15 ? 255 : static_cast<BYTE>(16 * i);
    if (bits == 8) grey = static_cast<BYTE>(i);
    BYTE* entry = p + kHeadersSize + 4 * i;
    entry[0] = entry[1] = entry[2] = grey;
  }
  return h;
}

BOOL WriteNullBMP(const char* path, WORD bits, WORD xdpi, WORD ydpi, DWORD width, DWORD height) {
  const std::vector<BYTE> headers = PyxarBitmapHeaders(bits, xdpi, ydpi, width, height);
  if (headers.empty()) return 0;
  return GetPlatform()->WriteToFile(path, static_cast<DWORD>(headers.size()), headers.data()) ? 1 : 0;
}
