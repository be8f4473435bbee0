/*
 * Fills ScanOptions from the launcher's option string by finding the first occurrence of each key
 * and reading the decimal after it, so the order of keys in the string does not matter.
 */
#include "scan_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The decimal number after `key` in `text`, as "%d" reads it (blanks and a
// sign allowed), when it fits in 32 bits.
std::optional<int> NumberAfter(const char* text, const char* key) {
  const char* found = std::strstr(text, key);
  if (!found) return std::nullopt;
  const char* start = found + std::strlen(key);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  // errno is cleared above so only this strtol's ERANGE counts; the int bounds matter where long
  // is 64-bit, e.g. 3000000000 is rejected.
  if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

void Read(const char* text, const char* key, int& value) {
  if (const auto number = NumberAfter(text, key)) value = *number;
}

}  // namespace

ScanOptions ParseScanOptions(const char* text) {
  ScanOptions options;
  // A null or empty string keeps every default, with empty still true.
  if (!text || !*text) return options;
  options.empty = false;
  Read(text, "AutoColorDetect=", options.auto_colour);
  // A BDR of 7 leaves bdr unset rather than clamped.
  if (const auto bdr = NumberAfter(text, "BDR="); bdr && *bdr >= 0 && *bdr <= 4) options.bdr = bdr;
  options.colour_dropout = NumberAfter(text, "ColorDropout=");
  Read(text, "Despeckle=", options.despeckle);
  Read(text, "AutoCrop=", options.auto_crop);
  Read(text, "AutoDeskew=", options.auto_deskew);
  Read(text, "BlankPageRemoval=", options.blank_page_removal);
  Read(text, "EdgeCleanup=", options.edge_cleanup);
  Read(text, "RotateImage=", options.rotate_image);
  Read(text, "FlipBackSide=", options.flip_back_side);
  return options;
}
