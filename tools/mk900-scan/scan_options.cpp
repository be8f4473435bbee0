/*
 * Parses and checks the command-line options. parse_arguments walks the arguments once, filling
 * fields of a default ScanOptions. Only after the loop does it convert --area to device units,
 * check --mode and --source against --via, and check the pixel count. Because of that, --unit
 * applies wherever it appears and the last value of each option wins. Helpers convert lengths
 * between millimetres, inches and 1/300-inch device units, count pixels at a resolution and format
 * sizes for messages.
 */
#include "scan_options.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "driver_sources.h"

namespace scantool {
namespace {

// Larger than any flatbed; keeps every product of area and resolution in 32 bits.
constexpr double kMaxUnits = 65535.0;
// Conversions of one length between millimetres, inches and their units
// differ by far less than this (1/300 inch units).
constexpr double kRoundingSlack = 1e-6;
// A 1-bit line holds whole bytes of 8 pixels.
constexpr uint32_t kBitsPerByte = 8;
// The widest line accepted, in pixels, after bilevel rounding.
constexpr uint32_t kMaxLinePixels = 0xFFFF;

struct ModeName {
  std::string_view name;
  ScanMode mode;
};
// Several spellings map to one mode; mode_name gives the single name used in messages.
constexpr std::array<ModeName, 9> kModeNames = {{{"colour", ScanMode::colour},
                                                 {"color", ScanMode::colour},
                                                 {"grey", ScanMode::grey},
                                                 {"gray", ScanMode::grey},
                                                 {"lineart", ScanMode::lineart},
                                                 {"halftone", ScanMode::halftone},
                                                 {"diffusion", ScanMode::diffusion},
                                                 {"error-diffusion", ScanMode::diffusion},
                                                 {"errordiffusion", ScanMode::diffusion}}};

// The whole text must be a number: "12mm" and "" are refused. "inf" and "nan" parse but fail
// isfinite, and out-of-range values set errno. The copy gives strtod a null-terminated string,
// which a string_view does not promise.
std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (errno != 0 || end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "L,T,W,H" as four numbers.
std::optional<std::array<double, 4>> parse_area(std::string_view text) {
  std::array<double, 4> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t comma = text.find(',');
    const bool last = i + 1 == values.size();
    // Each of the first three values must be followed by a comma and the fourth must not. For
    // "1,2,3", the third value has no comma, so it is refused. For "1,2,3,4,5", the fourth value
    // still has a comma, so it is refused.
    if (last != (comma == std::string_view::npos)) return std::nullopt;
    auto value = parse_number(text.substr(0, comma));
    if (!value) return std::nullopt;
    values[i] = *value;
    if (!last) text.remove_prefix(comma + 1);
  }
  return values;
}

// The comma-separated parts of `text`, empty ones included.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> parts;
  // "a,,b" gives "a", "" and "b"; a trailing comma gives an empty last part, and "" gives one
  // empty part.
  for (size_t comma; (comma = text.find(',')) != std::string_view::npos; text.remove_prefix(comma + 1)) {
    parts.emplace_back(text.substr(0, comma));
  }
  parts.emplace_back(text);
  return parts;
}

}  // namespace

const char* mode_name(ScanMode mode) {
  switch (mode) {
    case ScanMode::colour: return "colour";
    case ScanMode::grey: return "grey";
    case ScanMode::lineart: return "lineart";
    case ScanMode::halftone: return "halftone";
    case ScanMode::diffusion: return "diffusion";
  }
  // Reached only for a value outside the enum.
  return "?";
}

std::optional<double> to_device_units(double value, bool millimetres) {
  // Negatives, infinities and NaN are refused before any conversion.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  const double units = millimetres ? from_millimetres(value) : value * kUnitsPerInch;
  // Refused above kMaxUnits, checked after conversion, so the limit is the same length in either
  // unit.
  if (units > kMaxUnits) return std::nullopt;
  return units;
}

// The slack lets an edge that lands a rounding error beyond the limit still count as inside.
bool reaches_past(double extent, double limit) { return extent > limit + kRoundingSlack; }

uint32_t count_at(double units, uint32_t dpi) {
  // Rounds to the nearest count: 3000 units at 150 dpi give 3000 * 150 / 300 = 1500.
  return static_cast<uint32_t>(std::llround(units * dpi / kUnitsPerInch));
}

std::string format_size(double width, double length, bool millimetres) {
  char text[64];
  // The scale is millimetres per unit, or inches per unit.
  const double scale = millimetres ? kMillimetresPerInch / kUnitsPerInch : 1 / kUnitsPerInch;
  std::snprintf(text, sizeof(text), millimetres ? "%.1f x %.1f mm" : "%.2f x %.2f in", width * scale, length * scale);
  return text;
}

// Lineart, halftone and diffusion are the 1-bit modes.
bool is_bilevel(ScanMode mode) { return mode != ScanMode::colour && mode != ScanMode::grey; }

PixelCount count_pixels(const ScanOptions& options, uint32_t multiple) {
  uint32_t pixels = count_at(options.area.width, options.resolution);
  const uint32_t lines = count_at(options.area.length, options.resolution);
  // Only bilevel widths are cut down to a multiple of `multiple`, which must not be 0: 1005 pixels
  // with multiple 8 give 1000.
  if (is_bilevel(options.mode)) pixels -= pixels % multiple;
  return {pixels, lines};
}

std::optional<std::string> outside_error(const ScanOptions& options, double width, double length,
                                         const std::string& bed) {
  const Area& area = options.area;
  const double right = area.left + area.width;
  const double bottom = area.top + area.length;
  // Checks the right and bottom edges measured from the corner; left and top are included in them.
  if (!reaches_past(right, width) && !reaches_past(bottom, length)) return std::nullopt;
  return "the area reaches " + format_size(right, bottom, options.millimetres) + " from the corner and lies outside " +
         bed + " (" + format_size(width, length, options.millimetres) + ")";
}

std::optional<std::string> pixel_count_error(const ScanOptions& options, uint32_t multiple) {
  const PixelCount count = count_pixels(options, multiple);
  const std::string area = format_size(options.area.width, options.area.length, options.millimetres);
  const std::string dpi = std::to_string(options.resolution) + " dpi";
  // A zero can come from the bilevel rounding: 5 pixels rounded to a multiple of 8 give 0, so the
  // area counts as too small.
  if (count.pixels == 0 || count.lines == 0) return "the area (" + area + ") is too small for " + dpi;
  if (count.pixels > kMaxLinePixels) return "the area (" + area + ") is too wide for " + dpi;
  return std::nullopt;
}

std::string usage_text() {
  return "usage: mk900-scan [options]\n"
         "Scans one page from an MK900 scanner into a PNG file.\n"
         "\n"
         "  --via inproc|service|lld|driver\n"
         "                         scan through the scanner's in-process client (default),\n"
         "                         the scanner service directly, the low-level driver\n"
         "                         library or the command driver's C API\n"
         "  --list                 list the scanners and exit (through driver every unit\n"
         "                         the command driver drives, of every device family)\n"
         "  --device NAME          the scanner to use; default: the first one. Through\n"
         "                         inproc, service or lld its instance key name, friendly\n"
         "                         name or interface path (see --list); through driver a\n"
         "                         name from --list\n"
         "  --mode MODE            colour (default), grey, lineart, halftone or diffusion\n"
         "                         (lineart, halftone and diffusion give 1-bit images;\n"
         "                         halftone and diffusion only through driver)\n"
         "  --resolution DPI       resolution of both axes (default 300): through inproc,\n"
         "                         service or lld one the scanner lists (MK900: 100 to\n"
         "                         600 in steps of 100, and 150); through driver any up to\n"
         "                         the scanner's optical one (below 75 scaled on the host)\n"
         "  --area L,T,W,H         area from the top left corner of the flatbed, in --unit;\n"
         "                         or a4 (default) or letter\n"
         "  --unit mm|in           unit of --area (default mm)\n"
         "  --source ID[,ID...]    through inproc: the document sources to scan from, by\n"
         "                         their IDs in the scanner's settings (default Flatbed); with\n"
         "                         a paired sheet feeder e.g. ADF, or Flatbed,ADF to scan\n"
         "                         the feeder and the flatbed when the feeder is empty;\n"
         "                         through driver one of Flatbed, ADF (the sheet feeder) or\n"
         "                         Duplex (both sides; the rear goes to FILE-rear.png)\n"
         "  --output FILE          the PNG file to write (default scan.png)\n"
         "  --no-progress          no progress bar (there is none when stderr is not a terminal)\n"
         "  --help                 this text\n"
         "\n"
         "Exit status: 0 scanned, 1 failed, 2 wrong arguments, 130 cancelled.\n";
}

std::optional<ScanOptions> parse_arguments(const std::vector<std::string>& args, std::string& error) {
  ScanOptions options;
  std::optional<std::array<double, 4>> area_values;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The value is checked for before any branch reads args[++i], so no read goes past the end.
    const bool takes_value = arg == "--via" || arg == "--device" || arg == "--mode" || arg == "--resolution" ||
                             arg == "--area" || arg == "--unit" || arg == "--output" || arg == "--source";
    if (takes_value && i + 1 >= args.size()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    // The last of --help and --list given decides the action.
    if (arg == "--help" || arg == "-h") {
      options.action = ScanOptions::Action::help;
    } else if (arg == "--via") {
      const std::string& value = args[++i];
      if (value == "inproc") {
        options.via = ScanOptions::Via::inproc;
      } else if (value == "service") {
        options.via = ScanOptions::Via::service;
      } else if (value == "lld") {
        options.via = ScanOptions::Via::lld;
      } else if (value == "driver") {
        options.via = ScanOptions::Via::driver;
      } else {
        error = "--via is inproc, service, lld or driver";
        return std::nullopt;
      }
    } else if (arg == "--list") {
      options.action = ScanOptions::Action::list;
    } else if (arg == "--no-progress") {
      options.progress = false;
    } else if (arg == "--device") {
      options.device = args[++i];
      if (options.device.empty() || options.device.size() > 255) {
        error = "--device needs a scanner name of 1 to 255 characters";
        return std::nullopt;
      }
    } else if (arg == "--mode") {
      const std::string& value = args[++i];
      const ModeName* found = nullptr;
      for (const ModeName& m : kModeNames) {
        // The names are unique, so the loop finds at most one match even without stopping early.
        if (m.name == value) found = &m;
      }
      if (found == nullptr) {
        error = "unknown mode '" + value + "' (colour, grey, lineart, halftone, diffusion)";
        return std::nullopt;
      }
      options.mode = found->mode;
    } else if (arg == "--resolution") {
      auto value = parse_number(args[++i]);
      // A whole number from 1 to 65535, so the cast to uint16_t keeps it exactly.
      if (!value || *value < 1 || *value > 65535 || std::floor(*value) != *value) {
        error = "--resolution needs a whole number of dpi";
        return std::nullopt;
      }
      options.resolution = static_cast<uint16_t>(*value);
    } else if (arg == "--area") {
      const std::string& value = args[++i];
      if (value == "a4") {
        // Clearing the parsed numbers lets a later a4 or letter override an earlier L,T,W,H.
        area_values.reset();
        options.area = kAreaA4;
      } else if (value == "letter") {
        area_values.reset();
        options.area = kAreaLetter;
      } else {
        area_values = parse_area(value);
        if (!area_values) {
          error = "--area needs L,T,W,H (four numbers), a4 or letter";
          return std::nullopt;
        }
      }
    } else if (arg == "--unit") {
      const std::string& value = args[++i];
      if (value != "mm" && value != "in") {
        error = "--unit is mm or in";
        return std::nullopt;
      }
      // The area is converted only after the loop, so --unit applies even when it comes after
      // --area.
      options.millimetres = value == "mm";
    } else if (arg == "--source") {
      options.sources = split_list(args[++i]);
      if (std::ranges::any_of(options.sources, &std::string::empty)) {
        error = "--source needs source IDs separated by commas";
        return std::nullopt;
      }
    } else if (arg == "--output") {
      options.output = args[++i];
      if (options.output.empty()) {
        error = "--output needs a file name";
        return std::nullopt;
      }
    } else {
      error = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
  }
  // The conversion happens here so that the final --unit is used.
  if (area_values) {
    std::array<double, 4> units{};
    for (size_t i = 0; i < units.size(); ++i) {
      const double value = (*area_values)[i];
      auto converted = to_device_units(value, options.millimetres);
      if (!converted) {
        // to_device_units fails only for negative or too-large values, since parse_number already
        // refused non-finite ones, so the sign tells the two apart.
        error = value < 0 ? "--area values cannot be negative" : "--area values are larger than any flatbed";
        return std::nullopt;
      }
      units[i] = *converted;
    }
    options.area = {units[0], units[1], units[2], units[3]};
    // Left and top may be 0, but width and length need at least one device unit.
    if (options.area.width < 1 || options.area.length < 1) {
      error = "--area needs a width and a length of at least 1/300 inch";
      return std::nullopt;
    }
  }
  // Halftone and diffusion are refused for every route but driver.
  if (options.via != ScanOptions::Via::driver &&
      (options.mode == ScanMode::halftone || options.mode == ScanMode::diffusion)) {
    // The low-level driver's settings offer only the threshold for 1-bit images.
    error = std::string("--mode ") + mode_name(options.mode) + " is offered only with --via driver";
    return std::nullopt;
  }
  if (options.via == ScanOptions::Via::driver) {
    if (!driver_source(options.sources, error)) return std::nullopt;
  } else if (options.via != ScanOptions::Via::inproc && options.sources != std::vector<std::string>{"Flatbed"}) {
    error = "--source is offered only with --via inproc or driver";
    return std::nullopt;
  }
  // Uses a multiple of 8 so that a bilevel width under 8 pixels counts as too small; colour and
  // grey widths are not rounded.
  if (auto size_error = pixel_count_error(options, kBitsPerByte)) {
    error = *size_error;
    return std::nullopt;
  }
  return options;
}

}  // namespace scantool
