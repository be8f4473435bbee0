/*
 * Turns a frame into scan-window parameters: lengths from the frame are scaled by resolution/1000
 * into lines and pixels, optionally widened by overscan margins, then written back in units of 300
 * per resolution step. Feeder frames take top and length margins through the optical resolution
 * and are capped at a maximum length. Flatbed frames take side_margin at the top and bottom and
 * are capped at FlatbedMaxLength. The pixel count is rounded down to the scan mode's pixel bound,
 * which also sets BytesPerLine.
 */
#include "lld/window_geometry.h"

#include <algorithm>

#include "lld/engine_settings.h"

namespace lld {
bool ApplyWindowGeometry(ScanWindow& window, const FrameInput& frame, const OverscanConstants& constants,
                         const ScannerAbilityEx& inquiry) {
  ScanParam& param = window.Param;
  const LONG r = frame.resolution;
  LONG left = frame.left;
  LONG width = frame.width;
  // Example: top 500 at resolution 600 gives 300 lines.
  LONG top_lines = frame.top * r / 1000;
  LONG lines = frame.length * r / 1000;
  window.LineCount = static_cast<DWORD>(lines);

  // Example: limits_width 8500 and width 8000 put left at 250, with equal space on both sides.
  if (!frame.flatbed && left == 0) left = (frame.limits_width - width) / 2;  // centred on the feeder
  const LONG right = left + width;
  // The left edge moves out by side_margin while the right edge stays put; when that would pass 0,
  // left is clamped to 0 and width becomes the old right edge.
  if (window.OptionFlags & kWindowLeftOverscan) {
    left -= constants.side_margin;
    if (left < 0) {
      left = 0;
      width = right;
    } else {
      width += constants.side_margin;
    }
  }
  // The right edge moves out by side_margin, but never past limits_width.
  if (window.OptionFlags & kWindowWidthOverscan)
    width = std::min(right + constants.side_margin, frame.limits_width) - left;

  if (!frame.flatbed) {
    if (inquiry.DriverFunctionSupport2 & kFeederOverscanSupported) {
      const DWORD max_lines = static_cast<DWORD>(constants.max_length) * static_cast<DWORD>(r) / 1000;
      auto add_lines = [&](LONG margin, DWORD& recorded) {
        // Margins here are in optical-resolution units: margin 60 at resolution 300 with
        // OpticalRes 600 adds 30 lines. The recorded count is the unclamped value, while the line
        // count is capped so that top plus lines stays within max_lines.
        const LONG extra = static_cast<LONG>(static_cast<DWORD>(margin) * static_cast<DWORD>(r) / inquiry.OpticalRes);
        recorded = static_cast<DWORD>(extra);
        lines += extra;
        if (static_cast<DWORD>(lines + top_lines) > max_lines) lines = static_cast<LONG>(max_lines) - top_lines;
        window.LineCount = static_cast<DWORD>(lines);
      };
      const bool needs_optical = window.OptionFlags & (kWindowTopOverscan | kWindowLengthOverscan);
      // A zero OpticalRes fails here rather than dividing by zero inside add_lines.
      if (needs_optical && inquiry.OpticalRes == 0) return false;
      if (window.OptionFlags & kWindowTopOverscan) add_lines(constants.top_margin, window.TopOverscanLines);
      if (window.OptionFlags & kWindowLengthOverscan) add_lines(constants.length_margin, window.LengthOverscanLines);
    }
  } else {
    // FlatbedMaxLength is in 300-per-unit steps: 3300 becomes 11000 thousandths, which is 3300
    // lines at resolution 300.
    const LONG max_lines = (static_cast<LONG>(inquiry.FlatbedMaxLength) * 1000 / 300) * r / 1000;
    const LONG bottom = lines + top_lines;
    const LONG margin = static_cast<LONG>(static_cast<DWORD>(constants.side_margin) * static_cast<DWORD>(r) / 1000);
    // This mirrors the left overscan: the top rises by margin while the bottom stays, and it is
    // clamped at 0.
    if (window.OptionFlags & kWindowTopOverscan) {
      top_lines -= margin;
      if (top_lines < 0) {
        top_lines = 0;
        lines = bottom;
      } else {
        lines += margin;
      }
    }
    // The bottom moves down by margin, capped at max_lines.
    if (window.OptionFlags & kWindowLengthOverscan) lines = std::min(bottom + margin, max_lines) - top_lines;
    window.LineCount = static_cast<DWORD>(lines);
  }

  const LONG left_pixels = left * r / 1000;
  LONG pixels = width * r / 1000;
  param.LineNum = static_cast<WORD>(lines);
  // LineNum keeps the low 16 bits and HiWordLineNum the rest.
  param.HiWordLineNum = static_cast<WORD>(lines / 65536);

  BYTE bound = 0;
  switch (param.ScanMode) {
    case kScanModeLineArt: bound = inquiry.LineartPixelBound; break;
    case kScanModeHalftone:
      // Pattern numbers up to HalftoneNum use the halftone bound; higher ones use the
      // error-diffusion bound.
      bound = param.HTPatternNo <= inquiry.HalftoneNum ? inquiry.HalftonePixelBound : inquiry.ErrorDiffusionPixelBound;
      break;
    case kScanModeGray: bound = inquiry.GrayPixelBound; break;
    default: bound = inquiry.ColorPixelBound; break;
  }
  // A zero bound would divide by zero in the rounding below.
  if (bound == 0) return false;
  // Example: 2550 pixels with bound 8 become 2544.
  pixels = pixels / bound * bound;
  switch (param.ScanMode) {
    case kScanModeLineArt:
    // One bit per pixel, rounded up to whole bytes.
    case kScanModeHalftone: window.BytesPerLine = static_cast<DWORD>((pixels + 7) / 8); break;
    case kScanModeGray: window.BytesPerLine = static_cast<DWORD>(pixels); break;
    default: window.BytesPerLine = static_cast<DWORD>(3 * pixels); break;
  }
  param.PixelNum = static_cast<WORD>(pixels);

  param.Left = static_cast<WORD>(left_pixels * 300 / r);
  param.Top = static_cast<WORD>(top_lines * 300 / r);
  // Width comes from the rounded PixelNum, so it reflects the rounding.
  param.Width = static_cast<WORD>(param.PixelNum * 300 / r);
  const LONG length = param.LineNum * 300 / r;
  param.Length = static_cast<WORD>(length);
  param.HiWordLength = static_cast<WORD>(length / 65536);
  return true;
}

}  // namespace lld
