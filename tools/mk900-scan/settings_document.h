// The page a host asks the scanner for, in the terms of its settings
// document, and the description of the image that comes back: what every
// road shares that needs no XML parser, so that a host loaded into other
// programs (the TWAIN data source) links nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scan_options.h"

namespace scantool {

// The scanner aligns a line's pixels down to a multiple of its pixel bound,
// which its inquiry data gives as one byte: a line may come up to 255
// pixels short of the count asked for, which is no error.
inline constexpr uint32_t kMaxPixelAlignment = 255;

// The page in the terms of the settings document: the kind of stream of the
// mode, the resolution, and the frame in thousandths of an inch that gives
// at the resolution exactly the pixels and lines the tool counts
// (count_at), with those counts.
struct SettingsRequest {
  std::u16string stream_type;  // "Color", "Gray" or "Mono"
  uint32_t resolution = 0;
  uint32_t top = 0, left = 0, width = 0, length = 0;  // thousandths of an inch
  uint32_t pixels = 0;                                // before the scanner's alignment
  uint32_t lines = 0;
};
SettingsRequest settings_request(const ScanOptions& options);

// The settings document that chooses the page of `options` on the flatbed:
// its front stream of the mode (Color10, Gray10 or Mono10), its resolution
// and its frame. Only colour, grey and line art have a stream.
std::u16string current_settings_document(const ScanOptions& options);

// What the first metadata document (Result) in `results` says of the
// image; 0 for what it does not say.
struct ImageDescription {
  uint32_t x_resolution = 0;
  uint32_t y_resolution = 0;
  uint32_t pixels = 0;  // a line's
  uint32_t lines = 0;   // the page's, as estimated at its start
  uint32_t bytes_per_line = 0;
};
ImageDescription describe_image(const std::u16string& results);

// Why `image` is not the image of `options`: another resolution, more lines
// or fewer, more pixels a line or more than the alignment fewer.
std::optional<std::string> image_problem(const ScanOptions& options, const ImageDescription& image);

}  // namespace scantool
