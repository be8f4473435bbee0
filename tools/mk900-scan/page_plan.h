// The driver's scan record for one page of the flatbed or the sheet feeder,
// made from the command line and checked against what the scanner reports
// of itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cmddriver/records.h"
#include "png_writer.h"
#include "scan_options.h"

namespace scantool {

struct PagePlan {
  ScanParam record{};
  PixelFormat format = PixelFormat::rgb24;
  uint32_t width = 0;   // pixels per line
  uint32_t height = 0;  // lines
  size_t bytes_per_line = 0;
};

// The record for `options` on a scanner with `ability`: source, mode, bits,
// halftone pattern, resolution, area (within the flatbed, or the feeder's
// sheet for a fed source) and pixel counts (1-bit widths rounded down to the
// scanner's pixel multiple). Empty, with `error` set, when the scanner cannot
// scan what was asked.
std::optional<PagePlan> plan_page(const ScanOptions& options, const ScannerAbilityEx& ability, std::string& error);

}  // namespace scantool
