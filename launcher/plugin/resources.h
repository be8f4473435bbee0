// The module's resources: its pictures (kept as PNG files in
// launcher/resources/ and placed in the library as they are) and its
// string.
#pragma once

#include "platform/picture.h"

// Two 36 × 36 pictures of the scanner side by side on white, 24-bit.
inline constexpr int IDB_SCANNER = 201;
// The scanner's icon in 16, 24, 32, 48 and 256 pixels, 32-bit.
inline constexpr int IDI_SCANNER = 202;
// The project's name (string 100).
inline constexpr char16_t kProjectName[] = u"ScannerQL4HAL";

// The bitmap `id`, decoded; false when the module has none of that id or
// it does not decode.
bool LoadBitmapResource(int id, platform::Bitmap& bitmap);

// A new icon of the `size` pixel image of the icon group `id`; null when
// the group has no such image or it does not decode.
HICON LoadIconResource(int id, int size);
