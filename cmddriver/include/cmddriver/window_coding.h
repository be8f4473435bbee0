// What the SET WINDOW descriptors of the core and of the model families
// share: how each scan mode is coded, and the bytes that follow the scan
// area.
#pragma once

#include "cmddriver/records.h"
#include "platform/types.h"

// Image composition, compression type and argument of one scan mode.
struct ModeCoding {
  bool offered;
  BYTE image_comp;
  BYTE compress_type;  // kWindowJpeg: the JPEG code, which each descriptor chooses
  BYTE compress_arg;
};

inline constexpr BYTE kWindowJpeg = 0xFF;

// The coding of ScanMode `mode`; null for a mode the window cannot express
// (5, and any above the JPEG grey mode).
const ModeCoding* window_mode_coding(BYTE mode);

// Bytes 22 to 26 of `descriptor`: brightness, threshold, contrast, the
// image composition `image_comp` and the bits per sample.
void store_window_levels(const ScanParam& p, BYTE image_comp, BYTE* descriptor);
