// The roads above the driver (the in-process client, the scanner service and
// the low-level driver library) ask for a page through the scanner's
// settings document, and check against what the command line asked, in
// this order: what the scanner offers (its supported settings), what it
// settled on (its current settings after the change) and what the first
// block of the page describes. The scanner may adjust a setting it cannot
// take and say so only by a result code, so a page other than the one asked
// for is caught here and fails the scan (exit 1) instead of being written.
// Each check answers why, in the unit the user gave, or nothing.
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

// The XPath of the source item `id` of a settings document (none matches
// an ID with a quote).
std::u16string source_item(const std::u16string& id);
// The XPath of the first stream item below `item` that `condition` (a
// predicate, "[...]") selects.
std::u16string first_stream(const std::u16string& item, const std::u16string& condition);

// The settings document that chooses the page of `options` on the flatbed:
// its front stream of the mode (Color10, Gray10 or Mono10), its resolution
// and its frame. Only colour, grey and line art have a stream.
std::u16string current_settings_document(const ScanOptions& options);

// Why the supported settings `supported` do not offer the page for each of
// options.sources: a resolution not in the source's list for the mode's
// stream (the message lists them), an area beyond its limits (the message
// gives them in the unit asked) or below its smallest.
std::optional<std::string> offer_problem(const ScanOptions& options, const std::u16string& supported);

// Why the current settings `current` are not those asked for on the
// scanner's own flatbed: the set stream's kind, resolution and frame. The
// other sources are a paired scanner's, whose current settings need not
// show what its Configure took: the first block of its page tells
// (image_problem).
std::optional<std::string> settled_problem(const ScanOptions& options, const std::u16string& current);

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
