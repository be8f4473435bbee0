// The bitmap file of a family-4 fax image: a 14-byte file header, a 40-byte
// information header (rows bottom-up) and the palette of its bits per pixel
// (1: white, black; 4: 16 greys; 8: 256 greys; 24: none). All values
// little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

// Bytes of the pixels of one row of `width` pixels (not rounded up); 0 for
// a bits per pixel other than 1, 4, 8 or 24.
uint64_t PyxarBitmapPixelBytes(WORD bits, DWORD width);
// Bytes of one bitmap row (rounded up to a multiple of 4); 0 for a bits per
// pixel other than 1, 4, 8 or 24.
DWORD PyxarBitmapRowBytes(WORD bits, DWORD width);
// The two headers and the palette; empty for a bits per pixel other than 1,
// 4, 8 or 24. Pure.
std::vector<BYTE> PyxarBitmapHeaders(WORD bits, WORD xdpi, WORD ydpi, DWORD width, DWORD height);
// Appends the headers and the palette to the file `path` through the
// platform object; 0 (nothing written) for a bits per pixel other than 1, 4,
// 8 or 24 or when the file cannot be written, else 1.
BOOL WriteNullBMP(const char* path, WORD bits, WORD xdpi, WORD ydpi, DWORD width, DWORD height);
