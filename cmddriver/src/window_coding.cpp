/*
 * Maps each scan mode to how the window descriptor codes it, and writes the mode-dependent level
 * bytes. window_mode_coding looks the mode up in a table indexed by ScanMode and rejects modes
 * past the table or marked not offered. store_window_levels then fills descriptor bytes 22 to 26.
 */
#include "cmddriver/window_coding.h"

#include <iterator>

#include "cmddriver/scan_modes.h"

namespace {

// Indexed by ScanMode.
constexpr ModeCoding kWindowModeCoding[] = {
    {true, 0, 0, 0},   // line art
    {true, 1, 0, 0},   // halftone
    {true, 2, 0, 0},   // grey
    {true, 2, 0, 0},   // colour, grey composition
    {true, 5, 0, 0},   // colour
    {false, 0, 0, 0},  // mode 5
    {true, 5, 1, 0},   // YCbCr
    {true, 5, kWindowJpeg, 1}, {true, 5, kWindowJpeg, 2},
    {true, 5, kWindowJpeg, 3}, {true, 5, kWindowJpeg, 4},  // JPEG colour
    {true, 2, kWindowJpeg, 4},                             // JPEG grey
};
// A new scan mode added without a table entry fails to compile here.
static_assert(std::size(kWindowModeCoding) == kScanModeJpegGray + 1);

}  // namespace

const ModeCoding* window_mode_coding(BYTE mode) {
  if (mode >= std::size(kWindowModeCoding) || !kWindowModeCoding[mode].offered) return nullptr;
  return &kWindowModeCoding[mode];
}

void store_window_levels(const ScanParam& p, BYTE image_comp, BYTE* descriptor) {
  descriptor[22] = static_cast<BYTE>(p.Brightness + 128);
  descriptor[23] = 0x80;
  descriptor[24] = static_cast<BYTE>(p.Contrast + 128);
  descriptor[25] = image_comp;
  BYTE bits = p.BitsPerPixel;
  // The depth sent is per channel: 24 becomes 8, 16 and 48 become 12, and YCbCr is always 8
  // whatever BitsPerPixel says.
  if (bits == 24) bits = 8;
  if (bits == 16 || bits == 48) bits = 12;
  if (p.ScanMode == kScanModeYcc) bits = 8;
  descriptor[26] = bits;
}
