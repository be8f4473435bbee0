#include "page_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cmddriver/scan_modes.h"
#include "driver_sources.h"

namespace scantool {
namespace {

constexpr uint32_t kRecordUnitsPerInch = 300;
// Below this the driver scans at it and scales the image down on the host.
constexpr uint32_t kScannerMinDpi = 75;
constexpr uint32_t kDefaultPixelBound = 8;

// A length of the record: 1/300 inch, rounded to the nearest.
WORD record_units(double units) { return static_cast<WORD>(std::lround(units)); }

// Below the scanner's lowest resolution the driver scans the record's area
// at that resolution with the width rounded down to the scanner's pixel
// bound; why that leaves no pixel or line, when it does.
std::optional<std::string> low_resolution_error(const ScanOptions& options, const ScannerAbilityEx& ability) {
  if (options.resolution >= kScannerMinDpi) return std::nullopt;
  uint32_t bound = options.mode == ScanMode::colour ? ability.ColorPixelBound : ability.GrayPixelBound;
  if (bound == 0) bound = kDefaultPixelBound;
  const uint32_t pixels = record_units(options.area.width) * kScannerMinDpi / kRecordUnitsPerInch / bound * bound;
  const uint32_t lines = record_units(options.area.length) * kScannerMinDpi / kRecordUnitsPerInch;
  if (pixels != 0 && lines != 0) return std::nullopt;
  // The smallest area that gives one bound of pixels and one line.
  const uint32_t min_width = (bound * kRecordUnitsPerInch + kScannerMinDpi - 1) / kScannerMinDpi;
  const uint32_t min_length = (kRecordUnitsPerInch + kScannerMinDpi - 1) / kScannerMinDpi;
  return "the area (" + format_size(options.area.width, options.area.length, options.millimetres) +
         ") is too small for " + std::to_string(options.resolution) + " dpi: below " + std::to_string(kScannerMinDpi) +
         " dpi the scanner scans at " + std::to_string(kScannerMinDpi) + " dpi and scales down, which needs at least " +
         format_size(min_width, min_length, options.millimetres);
}

}  // namespace

std::optional<PagePlan> plan_page(const ScanOptions& options, const ScannerAbilityEx& ability, std::string& error) {
  PagePlan plan;
  ScanParam& r = plan.record;
  const bool colour = options.mode == ScanMode::colour;
  const uint32_t dpi = options.resolution;

  WORD max_dpi = colour ? ability.MaxColorXRes : ability.MaxGrayXRes;
  if (max_dpi == 0) max_dpi = ability.OpticalRes;
  if (max_dpi != 0 && dpi > max_dpi) {
    error = "the scanner scans at most " + std::to_string(max_dpi) + " dpi in " + mode_name(options.mode);
    return std::nullopt;
  }
  const std::optional<DriverSource> source = driver_source(options.sources, error);
  if (!source) return std::nullopt;
  const bool fed = is_sheet_fed(*source);
  if (fed && (ability.ADFMaxWidth == 0 || ability.ADFMaxLength == 0)) {
    error = "the scanner has no sheet feeder (--source " + options.sources.front() + ")";
    return std::nullopt;
  }
  const WORD bed_width = fed ? ability.ADFMaxWidth : ability.FlatbedMaxWidth;
  const WORD bed_length = fed ? ability.ADFMaxLength : ability.FlatbedMaxLength;
  if (auto outside = outside_error(options, bed_width, bed_length, fed ? "the feeder's sheet" : "the flatbed")) {
    error = *outside;
    return std::nullopt;
  }
  if (auto low = low_resolution_error(options, ability)) {
    error = *low;
    return std::nullopt;
  }

  // 1-bit widths go down to the scanner's pixel multiple; every byte holds 8 pixels.
  uint32_t multiple = 8;
  switch (options.mode) {
    case ScanMode::colour:
      r.ScanMode = kScanModeColor;
      r.BitsPerPixel = 24;
      plan.format = PixelFormat::rgb24;
      break;
    case ScanMode::grey:
      r.ScanMode = kScanModeGray;
      r.BitsPerPixel = 8;
      plan.format = PixelFormat::grey8;
      break;
    case ScanMode::lineart:
    case ScanMode::halftone:
    case ScanMode::diffusion: {
      r.BitsPerPixel = 1;
      plan.format = PixelFormat::bilevel;
      BYTE bound = ability.LineartPixelBound;
      if (options.mode == ScanMode::lineart) {
        r.ScanMode = kScanModeLineArt;
        r.HTPatternNo = 1;  // as every caller sends for line art
      } else {
        r.ScanMode = kScanModeHalftone;
        // Pattern 1 is the scanner's first dither; a number past its
        // patterns asks for error diffusion.
        const bool diffusion = options.mode == ScanMode::diffusion;
        r.HTPatternNo = diffusion ? static_cast<BYTE>(ability.HalftoneNum + 1) : 1;
        bound = diffusion ? ability.ErrorDiffusionPixelBound : ability.HalftonePixelBound;
      }
      multiple = std::max<uint32_t>(multiple, bound);
      break;
    }
  }
  if (auto size_error = pixel_count_error(options, multiple)) {
    error = *size_error;
    return std::nullopt;
  }
  const auto [pixels, lines] = count_pixels(options, multiple);

  const Area& area = options.area;
  r.Left = record_units(area.left);
  r.Top = record_units(area.top);
  r.Width = record_units(area.width);
  r.Length = record_units(area.length);
  r.HiWordLength = 0;  // no bed or sheet is 65536/300 inch long
  r.PixelNum = static_cast<WORD>(pixels);
  r.LineNum = static_cast<WORD>(lines);
  r.HiWordLineNum = static_cast<WORD>(lines >> 16);
  r.ScanMethod = scan_method(*source);
  r.Xres = static_cast<WORD>(dpi);
  r.YRes = static_cast<WORD>(dpi);
  r.Highlight = 255;
  r.Shadow = 0;

  plan.width = pixels;
  plan.height = lines;
  plan.bytes_per_line = row_bytes(plan.format, pixels);
  return plan;
}

}  // namespace scantool
