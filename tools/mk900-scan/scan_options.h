// Command line of mk900-scan: what to do, which device, and the page to scan
// (mode, resolution, area). Parsing only; the scanner's limits are checked
// once the driver has told them (page_scan.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scantool {

enum class ScanMode { colour, grey, lineart, halftone, diffusion };

// An area on the flatbed in 1/300 inch, the unit of the driver's scan
// record, as given (not rounded to the unit): the pixel and line counts of
// every road come from it (count_at).
struct Area {
  double left = 0;
  double top = 0;
  double width = 0;
  double length = 0;

  bool operator==(const Area&) const = default;
};

inline constexpr double kMillimetresPerInch = 25.4;
inline constexpr double kUnitsPerInch = 300.0;
// Millimetres in 1/300 inch.
constexpr double from_millimetres(double value) { return value / kMillimetresPerInch * kUnitsPerInch; }

inline constexpr Area kAreaA4 = {0, 0, from_millimetres(210), from_millimetres(297)};
inline constexpr Area kAreaLetter = {0, 0, 2550, 3300};  // 8.5 x 11 in

struct ScanOptions {
  enum class Action { scan, list, help };
  Action action = Action::scan;
  enum class Via { inproc, service, lld, driver };
  // The scanner's in-process client (which talks to the scanner service),
  // the scanner service directly, the low-level driver library, or the
  // command driver's C API.
  Via via = Via::inproc;
  // Through the in-process client, the service or the LLD: the instance key
  // name, friendly name or interface path;
  // through the driver: its device name. Empty = the first listed scanner.
  std::string device;
  ScanMode mode = ScanMode::colour;
  uint16_t resolution = 300;  // dpi, both axes
  Area area = kAreaA4;
  bool millimetres = true;  // the unit of --area, also of sizes in messages
  std::string output = "scan.png";
  // Through the in-process client: the IDs of the document sources to scan
  // from, in the scanner's settings (a paired feeder's "ADF", ...); through
  // the command driver one of its sources (driver_sources.h).
  std::vector<std::string> sources{"Flatbed"};
  bool progress = true;  // a progress bar when stderr is a terminal
};

// Parses the arguments (without the program name). On failure the result is
// empty and `error` says what is wrong.
std::optional<ScanOptions> parse_arguments(const std::vector<std::string>& args, std::string& error);

// The --help text.
std::string usage_text();

// "colour", "grey", ... as the command line names the modes.
const char* mode_name(ScanMode mode);

// Converts a length in millimetres or inches to 1/300 inch; empty for a
// negative, non-finite or too large value.
std::optional<double> to_device_units(double value, bool millimetres);

// A width and a length in 1/300 inch as the user reads them: "210.0 x 297.0 mm",
// "8.50 x 11.00 in".
std::string format_size(double width, double length, bool millimetres);

// Whether an extent in 1/300 inch reaches past `limit` (same unit), beyond
// the rounding of the unit conversions.
bool reaches_past(double extent, double limit);

// The pixels or lines that `units` (1/300 inch) hold at `dpi`, rounded to
// the nearest: the one count every road uses.
uint32_t count_at(double units, uint32_t dpi);

// Pixels per line and lines of the area at the resolution, 1-bit widths
// rounded down to a multiple of `multiple` pixels.
struct PixelCount {
  uint32_t pixels;
  uint32_t lines;
};
PixelCount count_pixels(const ScanOptions& options, uint32_t multiple);

// Why the area reaches past a bed of `width` by `length` (1/300 inch),
// named `bed` ("the flatbed"); empty when it fits.
std::optional<std::string> outside_error(const ScanOptions& options, double width, double length,
                                         const std::string& bed);

// Why the area has no whole pixel or line at the resolution, or more pixels
// than a scan line holds (1-bit widths rounded to `multiple`); empty when it
// fits.
std::optional<std::string> pixel_count_error(const ScanOptions& options, uint32_t multiple);

// Whether the mode gives 1 bit per pixel.
bool is_bilevel(ScanMode mode);

}  // namespace scantool
