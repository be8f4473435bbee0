// The 71-byte window descriptor of SET WINDOW, built from the application's
// scan parameters and the transport's INQUIRY copy.
#include <array>
#include <cstring>

#include "cmddriver/bits.h"
#include "cmddriver/byte_order.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"
#include "cmddriver/io_object.h"
#include "cmddriver/scan_modes.h"
#include "cmddriver/window_coding.h"

namespace {

using cmddriver::bit;
using cmddriver::store_be;

// The method reads like the flatbed in the window's ADF byte.
constexpr bool flatbed_like(BYTE method) {
  return method == kScanMethodFlatbed || method == kScanMethodTransparency || method == kScanMethodOther;
}

BYTE adf_byte(const ScanParam& p, BYTE ability_ex3) {
  BYTE adf = flatbed_like(p.ScanMethod) ? 0x40 : 0xC0;
  // Colour modes take 0x20 and skip ColorFilter. For the others, filter 0 depends on ability_ex3
  // bit 7, and unknown filters add nothing.
  if (p.ScanMode == kScanModeColor || p.ScanMode == kScanModeYcc || is_jpeg_color_mode(p.ScanMode)) {
    return adf | 0x20;
  }
  switch (p.ColorFilter) {
    case 0: return adf | (bit(ability_ex3, 7) ? 0x30 : 0x10);
    case 1: return adf | 0x08;
    case 2: return adf | 0x10;
    case 3: return adf | 0x18;
    case 4: return adf | 0x38;
    default: return adf;
  }
}

}  // namespace

BOOL CIoObject::ParamToWindowDescription(const ScanParam* param, BYTE* descriptor, BYTE IsBackgroundScan) {
  DebugPrint(6, " =>CIoObject::ParamToWindowDescription, IsBackgroundScan = %d", IsBackgroundScan);
  const ScanParam& p = *param;
  const ModeCoding* const coding = window_mode_coding(p.ScanMode);
  // Modes past the table or not offered (mode 5) stop here, before any byte of descriptor is
  // written.
  if (!coding) {
    gErrorCode = kErrScanModeUnknown;
    DebugPrint(6, " <=CIoObject::ParamToWindowDescription");
    return FALSE;
  }
  const BYTE ability_ex2 = m_Inquiry[kInqAbilityEx2];
  const BYTE ability_ex3 = m_Inquiry[kInqAbilityEx3];
  const BYTE ability_ex7 = m_Inquiry[kInqAbilityEx7];
  const BYTE ability_ex8 = m_Inquiry[kInqAbilityEx8];
  const WORD ext = p.ExtScanParam;

  // Zeroed, so every byte not set below goes out as 0. d[64] and d[70] are written only inside the
  // ext bit 15 branch.
  std::array<BYTE, kWindowDescriptorSize> d{};
  store_be(&d[2], p.Xres, 2);
  store_be(&d[4], p.YRes, 2);
  // Window units are multiplied by 4. With the 1/300-inch units the builder uses, a Width of 2550
  // is sent as 10200.
  store_be(&d[6], DWORD{p.Left} * 4, 4);
  store_be(&d[10], DWORD{p.Top} * 4, 4);
  store_be(&d[14], DWORD{p.Width} * 4, 4);
  store_be(&d[18], DWORD{p.Length} * 4, 4);
  store_window_levels(p, coding->image_comp, d.data());
  if (coding->image_comp == 1) {
    const BYTE patterns = m_Inquiry[kInqHalftoneNum];
    // Pattern numbers outside 1..patterns fall back to one past the device's patterns, and the
    // device gets the number less 1. With 4 patterns, HTPatternNo 2 sends 1, and 0 or 9 sends 4.
    const DWORD pattern = (p.HTPatternNo >= 1 && p.HTPatternNo <= patterns) ? p.HTPatternNo : patterns + 1u;
    store_be(&d[27], pattern - 1, 2);
  }
  d[29] = p.Invert != 0 ? 0x83 : 0x03;
  // JPEG modes send 3 or 2 by ext bit 0; the others send the table's value.
  d[32] = coding->compress_type == kWindowJpeg ? (bit(ext, 0) ? 3 : 2) : coding->compress_type;
  d[33] = coding->compress_arg;
  store_be(&d[34], p.wPaperLength, 2);
  d[40] = 0xFF;
  d[41] = 29;
  d[42] = adf_byte(p, ability_ex3);
  d[43] = p.Highlight;
  d[44] = p.Shadow;
  // For example, 2550 pixels at 24 bits give 7650 bytes per line.
  const DWORD bytes_per_line = DWORD{p.PixelNum} * p.BitsPerPixel / 8;
  DWORD lines = DWORD{p.HiWordLineNum} * 65536 + p.LineNum;
  // A duplex feeder scan doubles the line count unless ability_ex7 bit 5 is set. That same bit
  // allows the duplex-only bits below.
  if (p.ScanMethod == kScanMethodFeederDuplex && !bit(ability_ex7, 5)) lines *= 2;
  // Only the low 16 bits go here. Bits 16 to 23 of both counts go to d[59] and d[60], and anything
  // higher is dropped.
  store_be(&d[45], bytes_per_line & 0xFFFF, 2);
  store_be(&d[47], lines & 0xFFFF, 2);
  d[49] = static_cast<BYTE>((p.ScanMethod == kScanMethodTransparency ? 0x80 : 0) |
                            (bit(ext, 15) && bit(ext, 14) ? 0x08 : 0));
  // All three exposures are 100 unless the device reports ability_ex2 bit 7 and the method is
  // Other.
  const bool own_exposure = bit(ability_ex2, 7) && p.ScanMethod == kScanMethodOther;
  store_be(&d[51], own_exposure ? p.RExp : 100, 2);
  store_be(&d[53], own_exposure ? p.GExp : 100, 2);
  store_be(&d[55], own_exposure ? p.BExp : 100, 2);

  BYTE cap1 = p.ScanMethod == kScanMethodFeederRear ? 0x08 : p.ScanMethod == kScanMethodFeederDuplex ? 0x10 : 0;
  BYTE cap2 = 0;
  // The extended feeder options are read only with ext bit 15 set, and never for the flatbed. The
  // rear and duplex bits already in cap1 do not depend on them.
  if (bit(ext, 15) && p.ScanMethod != kScanMethodFlatbed) {
    const bool duplex_pass = p.ScanMethod == kScanMethodFeederDuplex && bit(ability_ex7, 5);
    if (bit(ext, 13)) cap1 |= 0x04;
    if (bit(ext, 10)) cap1 |= 0x40;
    if (duplex_pass && bit(ext, 8)) cap1 |= 0x02;
    if (duplex_pass && bit(ext, 7)) cap1 |= 0x01;
    if (bit(ext, 5)) cap2 |= 0x20;
    if (bit(ext, 4)) {
      cap2 |= 0x10;
      d[64] = static_cast<BYTE>(p.UltraSonicIntension);
    }
    if (bit(ext, 3)) {
      // Bits 3 and 10 together only log an error and leave 0x08 out, while the 0x40 from bit 10
      // stays.
      if (bit(ext, 10)) {
        DebugPrint(3, "ParamToWindowDescription.Multifeed setting error!!!");
      } else {
        cap2 |= 0x08;
      }
      // The device's lack of support is only logged; 0x08 is still set.
      if (!bit(ability_ex8, 7)) {
        DebugPrint(
            1, "Inquiry not support CX_SCSI_MULTIFEED_STOP_AND_CONTINUE, but AP set kMultiFeedStopContNextPage bit");
      }
    }
    if (bit(ext, 2)) cap2 |= 0x04;
    if (bit(ext, 1)) cap2 |= 0x02;
    d[70] = static_cast<BYTE>(p.IntelligentMultiFeedStyle + (bit(p.Reserved[3], 7) ? 0x04 : 0));
  }
  // A background scan sets 0x40 whatever ext holds.
  if (IsBackgroundScan != 0) cap2 |= 0x40;
  d[57] = cap1;
  d[59] = static_cast<BYTE>(bytes_per_line >> 16);
  d[60] = static_cast<BYTE>(lines >> 16);
  d[61] = p.BGline;
  // Duplex sends half of byTotalPages, rounded down, so 10 sends 5 and 11 sends 5.
  d[62] = p.ScanMethod == kScanMethodFeederDuplex ? static_cast<BYTE>(p.byTotalPages / 2) : p.byTotalPages;
  d[63] = cap2;
  d[65] = is_jpeg_mode(p.ScanMode) ? p.CompressionArg : 0;

  DebugPrint(6, "WindowDesc.XRes        =%u", p.Xres);
  DebugPrint(6, "WindowDesc.YRes        =%u", p.YRes);
  DebugPrint(6, "WindowDesc.ImageComp   =%u", d[25]);
  DebugPrint(6, "WindowDesc.BitsPerPixel=%u", d[26]);
  DebugPrint(6, "WindowDesc.ADF         =0x%02x", d[42]);
  DebugPrint(6, "WindowDesc.PixelNum    =%u", bytes_per_line);
  DebugPrint(6, "WindowDesc.LineNum     =%u", lines);
  DebugPrint(6, "WindowDesc.SetCapEx1   =0x%02x", cap1);
  DebugPrint(6, "WindowDesc.SetCapEx2   =0x%02x", cap2);
  DebugPrint(6, "WindowDesc.JPEGQuality    =%d", d[65]);
  std::memcpy(descriptor, d.data(), d.size());
  DebugPrint(6, " <=CIoObject::ParamToWindowDescription");
  return TRUE;
}
