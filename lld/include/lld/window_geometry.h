// The geometry of a scan window: the frame in thousandths of an inch and the
// resolution become the window's edges in 1/300 inch, its pixels and lines,
// aligned to the device's pixel bound of the scan mode, with the overscan
// options applied. All arithmetic is 32-bit signed with truncating division,
// as the engine expects the numbers.
#pragma once

#include "cmddriver/records.h"
#include "lld/scan_window.h"
#include "platform/types.h"

namespace lld {

// DriverFunctionSupport2 bit 7: the feeder's top and length overscan apply.
inline constexpr DWORD kFeederOverscanSupported = 0x80;

struct FrameInput {
  LONG left = 0, top = 0, width = 0, length = 0;  // thousandths of an inch
  LONG resolution = 0;                            // dots per inch
  LONG limits_width = 0;                          // the source's Limits/Width
  bool flatbed = true;
};

// The overscan constants: margins TM and LM in pixels at the optical
// resolution, MAXL and SM in thousandths of an inch.
struct OverscanConstants {
  LONG top_margin = 0, length_margin = 0, max_length = 0, side_margin = 0;
};

// Fills the geometry fields of `window`, whose ScanMode, HTPatternNo and
// option flags are already set. False when the divisor it needs (the pixel
// bound of the mode, or the optical resolution for a feeder's overscan) is
// 0; the window is then partly written.
bool ApplyWindowGeometry(ScanWindow& window, const FrameInput& frame, const OverscanConstants& constants,
                         const ScannerAbilityEx& inquiry);

}  // namespace lld
