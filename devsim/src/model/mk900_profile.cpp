#include "devsim/mk900_profile.h"

#include <algorithm>
#include <cstring>

#include "wire.h"

namespace devsim {
namespace {

using wire::put_be16;
using wire::put_be32;

void put_text(BYTE* p, size_t width, std::string_view text) {
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(width, text.size()));
}

std::array<BYTE, 160> mk900_inquiry() {
  std::array<BYTE, 160> q{};
  q[0] = 0x06;  // ProductQualifier: scanner
  q[2] = 0x02;  // IVersion
  q[3] = 0x02;  // AENC
  q[4] = 155;   // AddLength: 5 + 155 = 160 bytes
  put_text(&q[8], 8, "HALVORN");
  put_text(&q[16], 16, "Pagemoor900");
  put_text(&q[32], 4, "1.00");
  q[36] = 0x00;           // Ability
  q[37] = 6;              // OpticalRes, hundreds of dpi
  q[38] = 6;              // MaxRes
  q[39] = 0x20;           // ExtendedAbility: explicit max-res fields
  put_be16(&q[40], 600);  // MaxGrayXRes
  put_be16(&q[42], 600);  // MaxGrayYRes
  put_be16(&q[44], 600);  // MaxColorXRes
  put_be16(&q[46], 600);  // MaxColorYRes
  q[50] = 0x58;           // AbilityEx1: gamma download, calibrate each page, buttons
  q[52] = 0x01;           // AbilityEx3: NVM present
  q[54] = 4;              // ColorPixelBound
  q[55] = 4;              // GrayPixelBound
  q[56] = 8;              // Gray4BitsPixelBound
  q[57] = 8;              // LineartPixelBound
  q[58] = 8;              // HalftonePixelBound
  q[59] = 8;              // ErrorDiffusionPixelBound
  q[60] = 3;              // ChannelsPerPixel
  q[61] = 8;              // BitsPerChannel
  q[62] = 0x80;           // ScannerType: flatbed only
  q[63] = 2;              // HalftoneNum
  q[64] = 1;              // ErrorDiffusionNum
  q[65] = 0x01;           // HalftoneIndex: dither matrix 0 for both patterns
  q[66] = 0x02;
  put_be16(&q[75], 250);   // MaxShadingTarget
  put_be16(&q[81], 3570);  // FlatbedMaxWidth, 1/300 in
  put_be16(&q[83], 5100);  // FlatbedMaxLength
  put_be16(&q[89], 600);   // OpticalResEx
  q[91] = 2;               // ASICShadingTableType: 256 one-byte gamma entries
  q[92] = 2;               // ButtonNumber
  return q;
}

std::array<BYTE, 32> mk900_calibration_format(BYTE ability1) {
  std::array<BYTE, 32> f{};
  put_be16(&f[0], 7200);  // pixelPerLine
  f[2] = 1;               // bytesPerChannel
  f[3] = 24;              // LineCount (colour: 3 x 8)
  f[4] = 0;               // flag: host calibrates
  f[5] = ability1;
  f[6] = f[7] = f[8] = 0x20;  // r/g/b gain
  for (int i = 0; i < 3; ++i) {
    put_be16(&f[9 + 2 * i], 250);  // white targets
    put_be16(&f[15 + 2 * i], 4);   // dark targets
  }
  f[21] = 0x20;           // TrueGray_Gain
  put_be16(&f[22], 250);  // TrueGray_ShadingTarget
  put_be16(&f[24], 4);    // TrueGray_DarkShading
  return f;
}

}  // namespace

Mk900Profile Mk900Profile::mk900() {
  Mk900Profile p;
  p.inquiry = mk900_inquiry();
  p.calibration_format = mk900_calibration_format(0x45);                 // one table per channel, dark pass, planes
  p.raw_data_format = mk900_calibration_format(0x80);                    // raw data as planes
  p.firmware_status = {0x00, 0x00, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00};  // FB1stPixel 120
  p.flash_info[0] = 1;                                                   // BytesPerUnit
  put_be32(&p.flash_info[2], 65536);                                     // flash type 0
  return p;
}

Mk900Profile Mk900Profile::mk900_line_planes() {
  Mk900Profile p = mk900();
  p.inquiry[94] |= 0x40;  // AbilityEx5 bit 6: colour lines as planes
  return p;
}

Mk900Profile Mk900Profile::mk900_feeder() {
  Mk900Profile p = mk900();
  BYTE* q = p.inquiry.data();
  q[36] = 0x80;            // Ability: a feeder source
  q[62] = 0xE0;            // ScannerType: flatbed, feeder, and both
  put_be16(&q[85], 2550);  // ADFMaxWidth, 1/300 in (8.5 in)
  put_be16(&q[87], 4200);  // ADFMaxLength (14 in)
  q[93] = 0x80;            // AbilityEx4 bit 7: accessory status readable (READ 0x64)
  q[128] = 0x01;           // AbilityEx7 bit 0: ultrasonic raw data (READ 0x9C)
  q[147] = 2;              // UltrasonicSensorCount
  q[149] = 0x80;           // AbilityEx9 bit 7: intelligent multifeed data (0x8D, 0xA5)
  return p;
}

std::optional<Mk900Profile> Mk900Profile::named(std::string_view name) {
  if (name == "mk900") return mk900();
  if (name == "feeder") return mk900_feeder();
  if (name == "line-planes") return mk900_line_planes();
  return std::nullopt;
}

unsigned Mk900Profile::max_x_res() const { return wire::be16(&inquiry[44]); }
unsigned Mk900Profile::max_y_res() const { return wire::be16(&inquiry[46]); }
unsigned Mk900Profile::calibration_pixels() const { return wire::be16(&calibration_format[0]); }
unsigned Mk900Profile::calibration_bytes_per_channel() const { return calibration_format[2]; }
unsigned Mk900Profile::calibration_line_count() const { return calibration_format[3]; }

uint32_t Mk900Profile::flash_size(unsigned type) const { return type < 8 ? wire::be32(&flash_info[2 + 4 * type]) : 0; }

std::array<BYTE, 128> Mk900Profile::initial_nvm(std::string_view serial) const {
  std::array<BYTE, 128> n{};
  put_be16(&n[28], 12);    // BornMonth
  put_be16(&n[30], 28);    // BornDay
  put_be16(&n[32], 2010);  // BornYear
  // SN: the upper-cased instance part of the interface path (the host selects
  // the unit by that text), at most 23 characters and NUL-terminated.
  for (size_t i = 0; i < std::min<size_t>(23, serial.size()); ++i) {
    const char c = serial[i];
    n[46 + i] = static_cast<BYTE>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  put_be16(&n[70], 15);  // PowerSavingTime, minutes
  return n;
}

}  // namespace devsim
