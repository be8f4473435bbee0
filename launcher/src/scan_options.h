// The option string the launcher passes with CONFIG: keys found by a
// case-sensitive substring search, each followed by a decimal number. A key
// that is missing, or whose number cannot be read as a 32-bit integer,
// keeps its default.
#pragma once

#include <optional>

struct ScanOptions {
  bool empty = true;  // no string, or an empty one
  int auto_colour = 0;
  std::optional<int> bdr;             // 0 to 4; other values count as none
  std::optional<int> colour_dropout;  // replaces the record's ColorDropOut
  int despeckle = 0;
  int auto_crop = 0;
  int auto_deskew = 0;
  int blank_page_removal = 0;
  int edge_cleanup = 0;
  int rotate_image = 0;
  int flip_back_side = -1;
};

ScanOptions ParseScanOptions(const char* text);
