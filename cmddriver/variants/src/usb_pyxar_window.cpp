// The family-4 window descriptor: the core's layout of the first 62 bytes,
// with the window's width and line count worked out from the pixel count and
// the length, the family's compression codes and its vendor byte.
#include <array>
#include <cstring>
#include <iterator>

#include "cmddriver/bits.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/variants/usb_pyxar.h"
#include "cmddriver/window_coding.h"
#include "mk900/family4.h"

namespace {

using cmddriver::bit;
using cmddriver::store_be;

// The family's one JPEG compression code.
constexpr BYTE kJpegCompression = 2;

// Written to bytes 27-28 when the mode's image composition is neither 0 nor 1.
constexpr WORD kNoHalftone = 0xFFFF;
constexpr DWORD kWindowUnitsPerDot = 4;  // the window counts 1/1200 inch, the parameters 1/300
constexpr DWORD kParamDpi = 300;
constexpr WORD kLengthMargin = 6;  // lines the device scans past the length asked for

// The vendor byte: speed, the source (0x80 for the feeder methods) and the
// colour filter.
BYTE vendor_byte(const ScanParam& p, BYTE ability_ex3) {
  // 0x40 is set in every vendor byte, whatever the method or mode.
  BYTE v = static_cast<BYTE>(p.ScanSpeed | 0x40);
  if (p.ScanMethod != kScanMethodFlatbed && p.ScanMethod != kScanMethodTransparency &&
      p.ScanMethod != kScanMethodOther) {
    v |= 0x80;
  }
  // Colour and YCC return with 0x20, so ColorFilter never reaches their byte.
  if (p.ScanMode == kScanModeColor || p.ScanMode == kScanModeYcc) return v | 0x20;
  // Indexed by ColorFilter. For example, filter 3 adds 0x18, so speed 2 on the flatbed in a
  // non-colour mode gives 0x42 | 0x18 = 0x5A.
  static constexpr BYTE kFilter[] = {0x10, 0x08, 0x10, 0x18, 0x38};
  // Only filter 0 can take 0x20 here, and only when bit 7 of the third extended ability byte is
  // set. With kFilter[0], the byte then carries 0x30.
  if (p.ColorFilter == 0 && bit(ability_ex3, 7)) v |= 0x20;
  // A ColorFilter of 5 or more adds no filter bits.
  return p.ColorFilter < std::size(kFilter) ? static_cast<BYTE>(v | kFilter[p.ColorFilter]) : v;
}

// Pattern numbers are 1-based in the parameters and 0-based in the window, and one out of range
// maps to the pattern count. With 4 patterns, HTPatternNo 2 gives 1, while 0 or 5 gives 4.
WORD halftone_pattern(const ScanParam& p, BYTE image_comp, BYTE patterns) {
  if (image_comp == 0) return 0;
  if (image_comp != 1) return kNoHalftone;
  return p.HTPatternNo >= 1 && p.HTPatternNo <= patterns ? static_cast<WORD>(p.HTPatternNo - 1) : patterns;
}

// Extended capabilities 1 (byte 57) and 2 (byte 63).
void capabilities(const ScanParam& p, const BYTE* inquiry, BYTE IsBackgroundScan, BYTE& cap1, BYTE& cap2) {
  const WORD ext = p.ExtScanParam;
  cap1 = p.ScanMethod == kScanMethodFeederRear ? 0x08 : p.ScanMethod == kScanMethodFeederDuplex ? 0x10 : 0;
  cap2 = IsBackgroundScan != 0 ? 0x40 : 0;
  // Without bit 15 of ExtScanParam, or on the flatbed, only the side bits from the method and the
  // background bit 0x40 remain.
  if (!bit(ext, 15) || p.ScanMethod == kScanMethodFlatbed) return;
  // Ext bits 8 and 7 count only on duplex scans of a device with bit 5 of its seventh extended
  // ability byte.
  const bool duplex_pass = p.ScanMethod == kScanMethodFeederDuplex && bit(inquiry[kInqAbilityEx7], 5);
  if (bit(ext, 13)) cap1 |= 0x04;
  if (bit(ext, 10)) cap1 |= 0x40;
  if (duplex_pass && bit(ext, 8)) cap1 |= 0x02;
  if (duplex_pass && bit(ext, 7)) cap1 |= 0x01;
  if (bit(ext, 5)) cap2 |= 0x20;
  if (bit(ext, 4)) cap2 |= 0x10;
  // Bits 3 and 10 exclude each other. With both set, 0x08 is withheld and logged, while the 0x40
  // from bit 10 stays in cap1.
  if (bit(inquiry[kInqAbilityEx8], 7) && bit(ext, 3)) {
    if (bit(ext, 10)) {
      DebugPrint(3, "ParamToWindowDescription.Multifeed setting error!!!");
    } else {
      cap2 |= 0x08;
    }
  }
}

}  // namespace

// Fails with gErrorCode set for an unknown mode or an Xres of 0, before writing anything. The
// descriptor is built locally and copied whole only on success, so the caller's buffer must hold
// kWindowDescriptorSize bytes and is left untouched on failure.
BOOL BuildPyxarWindowDescriptor(const ScanParam& p, const BYTE* inquiry, BYTE IsBackgroundScan, BYTE* descriptor) {
  const ModeCoding* const coding = window_mode_coding(p.ScanMode);
  if (!coding) {
    gErrorCode = kErrScanModeUnknown;
    return FALSE;
  }
  // Xres divides the width below.
  if (p.Xres == 0) {
    gErrorCode = kErrBadParameter;
    return FALSE;
  }
  const WORD ext = p.ExtScanParam;
  // The margin is added once here, so both the window length and the line count include it.
  const DWORD length = DWORD{p.Length} + kLengthMargin;

  std::array<BYTE, kWindowDescriptorSize> d{};
  store_be(&d[2], p.Xres, 2);
  store_be(&d[4], p.YRes, 2);
  store_be(&d[6], DWORD{p.Left} * kWindowUnitsPerDot, 4);
  store_be(&d[10], DWORD{p.Top} * kWindowUnitsPerDot, 4);
  // The pixel count is turned back into 300-dpi dots before scaling, and the division truncates
  // first. For example, 5100 pixels at Xres 600 give 5100 * 300 / 600 * 4 = 10200.
  store_be(&d[14], DWORD{p.PixelNum} * kParamDpi / p.Xres * kWindowUnitsPerDot, 4);
  // A Length of 3300 gives (3300 + 6) * 4 = 13224.
  store_be(&d[18], length * kWindowUnitsPerDot, 4);
  store_window_levels(p, coding->image_comp, d.data());
  store_be(&d[27], halftone_pattern(p, coding->image_comp, inquiry[kInqHalftoneNum]), 2);
  d[29] = p.Invert != 0 ? 0x83 : 0x03;
  // Only the JPEG code is translated; every other compression type passes through unchanged.
  d[32] = coding->compress_type == kWindowJpeg ? kJpegCompression : coding->compress_type;
  d[33] = coding->compress_arg;
  store_be(&d[34], p.wPaperLength, 2);
  d[40] = 0xFF;
  d[41] = mk900::family4::kWindowVendorLength;
  d[42] = vendor_byte(p, inquiry[kInqAbilityEx3]);
  d[43] = p.Highlight;
  d[44] = p.Shadow;
  // For example, 24 bits and 2550 pixels give 7650 bytes. With 1 bit the division truncates, so
  // 2551 pixels give 318.
  const DWORD bytes_per_line = DWORD{p.BitsPerPixel} * p.PixelNum / 8;
  // The line count follows the horizontal resolution, as the device expects.
  DWORD lines = length * p.Xres / kParamDpi;
  if (p.ScanMethod == kScanMethodFeederDuplex && !bit(inquiry[kInqAbilityEx7], 5)) lines *= 2;
  // Bytes 45-48 take the low 16 bits, and bits 16-23 go to bytes 59 and 60 below; anything higher
  // is dropped. For example, 70000 lines (0x11170) store 0x1170 and 0x01.
  store_be(&d[45], bytes_per_line & 0xFFFF, 2);
  store_be(&d[47], lines & 0xFFFF, 2);
  d[49] = static_cast<BYTE>((p.ScanMethod == kScanMethodTransparency ? 0x80 : 0) |
                            (bit(ext, 15) && bit(ext, 14) ? 0x08 : 0));
  // Per-channel exposure is sent only for the other method on devices with bit 7 of the second
  // extended ability byte; otherwise each channel gets 100.
  const bool own_exposure = bit(inquiry[kInqAbilityEx2], 7) && p.ScanMethod == kScanMethodOther;
  store_be(&d[51], own_exposure ? p.RExp : 100, 2);
  store_be(&d[53], own_exposure ? p.GExp : 100, 2);
  store_be(&d[55], own_exposure ? p.BExp : 100, 2);
  BYTE cap2 = 0;
  capabilities(p, inquiry, IsBackgroundScan, d[57], cap2);
  d[59] = static_cast<BYTE>(bytes_per_line >> 16);
  d[60] = static_cast<BYTE>(lines >> 16);
  d[61] = p.BGline;
  d[62] = p.byTotalPages;
  d[63] = cap2;
  // cap2 holds 0x10 only when ext bits 15 and 4 are set on a non-flatbed method.
  d[64] = (cap2 & 0x10) != 0 ? static_cast<BYTE>(p.UltraSonicIntension) : 0;

  DebugPrint(6, "WindowDesc.XRes        =%u", p.Xres);
  DebugPrint(6, "WindowDesc.ImageComp   =%u", d[25]);
  DebugPrint(6, "WindowDesc.ADF         =0x%02x", d[42]);
  DebugPrint(6, "WindowDesc.PixelNum    =%u", bytes_per_line);
  DebugPrint(6, "WindowDesc.LineNum     =%u", lines);
  std::memcpy(descriptor, d.data(), d.size());
  return TRUE;
}
