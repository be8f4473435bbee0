#include "page_plan.h"

#include <algorithm>
#include <cstdio>

namespace scantool {
namespace {

constexpr uint32_t kUnitsPerInch = 300;

// Record values of the driver's scan modes.
constexpr BYTE kModeLineart = 0;
constexpr BYTE kModeHalftone = 1;
constexpr BYTE kModeGrey = 2;
constexpr BYTE kModeColour = 4;
constexpr BYTE kMethodFlatbed = 0;

std::string inches(uint32_t units) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f in", static_cast<double>(units) / kUnitsPerInch);
  return text;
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
  const Area& area = options.area;
  if (area.left + area.width > ability.FlatbedMaxWidth || area.top + area.length > ability.FlatbedMaxLength) {
    error = "the area lies outside the flatbed (" + inches(ability.FlatbedMaxWidth) + " x " +
            inches(ability.FlatbedMaxLength) + ")";
    return std::nullopt;
  }

  uint32_t pixels = area.width * dpi / kUnitsPerInch;
  const uint32_t lines = area.length * dpi / kUnitsPerInch;
  switch (options.mode) {
    case ScanMode::colour:
      r.ScanMode = kModeColour;
      r.BitsPerPixel = 24;
      plan.format = PixelFormat::rgb24;
      break;
    case ScanMode::grey:
      r.ScanMode = kModeGrey;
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
        r.ScanMode = kModeLineart;
        r.HTPatternNo = 1;  // as every caller sends for line art
      } else {
        r.ScanMode = kModeHalftone;
        // Pattern 1 is the scanner's first dither; a number past its
        // patterns asks for error diffusion.
        const bool diffusion = options.mode == ScanMode::diffusion;
        r.HTPatternNo = diffusion ? static_cast<BYTE>(ability.HalftoneNum + 1) : 1;
        bound = diffusion ? ability.ErrorDiffusionPixelBound : ability.HalftonePixelBound;
      }
      // The driver refuses 1-bit widths off the pixel multiple; every byte holds 8 pixels.
      const uint32_t multiple = std::max<uint32_t>(8, bound);
      pixels -= pixels % multiple;
      break;
    }
  }
  if (pixels == 0 || lines == 0) {
    error = "the area is too small for " + std::to_string(dpi) + " dpi";
    return std::nullopt;
  }
  if (pixels > 0xFFFF) {
    error = "the area is too wide for " + std::to_string(dpi) + " dpi";
    return std::nullopt;
  }

  r.Left = static_cast<WORD>(area.left);
  r.Top = static_cast<WORD>(area.top);
  r.Width = static_cast<WORD>(area.width);
  r.Length = static_cast<WORD>(area.length);
  r.HiWordLength = static_cast<WORD>(area.length >> 16);
  r.PixelNum = static_cast<WORD>(pixels);
  r.LineNum = static_cast<WORD>(lines);
  r.HiWordLineNum = static_cast<WORD>(lines >> 16);
  r.ScanMethod = kMethodFlatbed;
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
