// The values of ScanParam's ScanMode and ScanMethod fields and of the bits of
// its ExtScanParam word that the driver acts on, with the predicates the
// driver and its callers decide by.
#pragma once

#include "platform/types.h"

// ScanParam.ScanMode. Mode 5 and modes above 11 are not offered.
inline constexpr BYTE kScanModeLineArt = 0;
inline constexpr BYTE kScanModeHalftone = 1;  // halftone, or error diffusion by HTPatternNo
inline constexpr BYTE kScanModeGray = 2;
// Colour with three samples per pixel; the window describes it with the grey
// image composition.
inline constexpr BYTE kScanModeColor3 = 3;
inline constexpr BYTE kScanModeColor = 4;  // colour, three samples per pixel
inline constexpr BYTE kScanModeYcc = 6;    // YCbCr delivered at 12 bits per pixel
inline constexpr BYTE kScanModeJpegColorFirst = 7;
inline constexpr BYTE kScanModeJpegColorLast = 10;
inline constexpr BYTE kScanModeJpegGray = 11;

// ScanParam.ScanMethod.
inline constexpr BYTE kScanMethodFlatbed = 0;
inline constexpr BYTE kScanMethodFeederFront = 1;
inline constexpr BYTE kScanMethodTransparency = 2;
inline constexpr BYTE kScanMethodOther = 3;  // a further method the window treats like the flatbed
inline constexpr BYTE kScanMethodFeederDuplex = 4;
inline constexpr BYTE kScanMethodFeederRear = 5;

// ScanParam.ExtScanParam bits. Bits 14, 13 and 11 count only with bit 15.
inline constexpr WORD kExtScanValid = 0x8000;                // bit 15
inline constexpr WORD kExtScanCommandForm = 0x4000;          // bit 14: the alternative SCAN form
inline constexpr WORD kExtScanContinuous = 0x2000;           // bit 13: one SCAN for a feeder job
inline constexpr WORD kExtScanBothSides = 0x0800;            // bit 11: both sides of a duplex sheet per page
inline constexpr WORD kExtScanContinueOnMultifeed = 0x0400;  // bit 10
inline constexpr WORD kExtScanUltrasonic = 0x0010;           // bit 4: the ultrasonic concern areas

// Line art or halftone: one bit per pixel.
constexpr bool is_one_bit_mode(BYTE mode) { return mode == kScanModeLineArt || mode == kScanModeHalftone; }
// Uncompressed colour with three samples per pixel.
constexpr bool is_color_mode(BYTE mode) { return mode == kScanModeColor3 || mode == kScanModeColor; }
// The device compresses the page as JPEG (colour or grey).
constexpr bool is_jpeg_mode(BYTE mode) { return mode >= kScanModeJpegColorFirst && mode <= kScanModeJpegGray; }
constexpr bool is_jpeg_color_mode(BYTE mode) {
  return mode >= kScanModeJpegColorFirst && mode <= kScanModeJpegColorLast;
}
// The sheet feeder's methods: front, duplex, rear.
constexpr bool is_sheet_fed_method(BYTE method) {
  return method == kScanMethodFeederFront || method == kScanMethodFeederDuplex || method == kScanMethodFeederRear;
}
// Both sides of a duplex sheet per page: bits 15 and 11 of ExtScanParam.
constexpr bool wants_both_sides(WORD ext_scan_param) {
  return (ext_scan_param & (kExtScanValid | kExtScanBothSides)) == (kExtScanValid | kExtScanBothSides);
}
