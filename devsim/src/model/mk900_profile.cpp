#include "devsim/mk900_profile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mk900/device_table.h"
#include "mk900/family4.h"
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

std::array<BYTE, 128> mk900_nvm_base() {
  std::array<BYTE, 128> n{};
  put_be16(&n[28], 12);    // BornMonth
  put_be16(&n[30], 28);    // BornDay
  put_be16(&n[32], 2010);  // BornYear
  put_be16(&n[70], 15);    // PowerSavingTime, minutes
  return n;
}

// The INQUIRY texts of a unit of the engine maker's second brand.
void brand_texts(Mk900Profile& p, std::string_view vendor, std::string_view product) {
  put_text(&p.inquiry[8], 8, vendor);
  put_text(&p.inquiry[16], 16, product);
}

}  // namespace

Mk900Profile Mk900Profile::mk900() {
  Mk900Profile p;
  p.inquiry = mk900_inquiry();
  p.nvm_base = mk900_nvm_base();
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

Mk900Profile Mk900Profile::brantel() {
  Mk900Profile p = mk900_feeder();
  brand_texts(p, mk900::kSecondBrandVendorPrefix, "Corvane R20");
  p.inquiry[94] = 0x04;   // AbilityEx5 bit 2: scan-length tunings (no strip colour)
  p.inquiry[128] = 0x10;  // AbilityEx7 bit 4: tuning portions 2 and 3 (the feeder's overscan)
  return p;
}

Mk900Profile Mk900Profile::kelsor() {
  Mk900Profile p = mk900();
  put_text(&p.inquiry[8], 8, "KELSOR");
  put_text(&p.inquiry[16], 16, "Kelsor DS510");
  // The OEM layout: edges, magnifications, CCD type and speed, shipment edges.
  BYTE* n = p.nvm_base.data();
  for (size_t i = 0; i < 6; ++i) put_be16(n + 16 + 2 * i, static_cast<uint16_t>(101 + i));
  put_be16(n + 40, 1003);  // VerticalMagnification
  put_be16(n + 42, 997);   // HorizontalMagnification
  n[44] = 2;               // CCDType
  n[45] = 3;               // ScanSpeed
  n[72] = 1;               // PowerSupplyContol
  for (size_t i = 0; i < 4; ++i) put_be16(n + 76 + 2 * i, static_cast<uint16_t>(201 + i));
  put_be32(n + 84, 4242);  // PickRollerScanCount
  n[88] = 1;               // MultiPageDetec
  put_be16(n + 90, 6515);  // ADFExtraLength
  p.nvm_by_address = true;
  return p;
}

Mk900Profile Mk900Profile::prnu() {
  Mk900Profile p = mk900();
  brand_texts(p, mk900::kSecondBrandVendorPrefix, "Corvane P20");
  p.raw_data_format = {};
  put_be16(&p.raw_data_format[0], 5000);  // pixels per line
  p.raw_data_format[2] = 1;               // bytes per channel
  p.raw_data_format[3] = 6;               // lines: two rows of R, G, B
  p.raw_data_format[5] = 0x50;            // layout: colour planes
  p.firmware_status = {};
  put_be16(&p.firmware_status[1], 100);   // FB1stPixel
  put_be16(&p.firmware_status[3], 4800);  // ADFFront1stPixel
  put_be16(&p.firmware_status[5], 7);     // edgeIndex
  p.raw_statistics = true;
  return p;
}

Mk900Profile Mk900Profile::prnu_interleaved() {
  Mk900Profile p = prnu();
  p.raw_data_format[5] = 0x49;  // pixel-interleaved R, G, B
  return p;
}

Mk900Profile Mk900Profile::d2() {
  Mk900Profile p = mk900_feeder();
  brand_texts(p, mk900::kSecondBrandVendorPrefix, "Corvane D300");
  p.inquiry[62] |= 0x02;          // ScannerType bit 1: background (READ 0x9B)
  p.inquiry[94] = 0x01;           // AbilityEx5: both sides in one interlaced stream
  put_be16(&p.inquiry[142], 16);  // InterlaceLineNumber
  BYTE* f = p.raw_channel_format.data();
  put_be16(f + 0, 5104);  // wPixelPerLine
  put_be16(f + 2, 3);     // wDataFormat
  put_be16(f + 4, 120);   // w1stEffectivePixelPos
  put_be16(f + 6, 40);    // wSideEdgePixelNum
  put_be16(f + 8, 5000);  // wLastEffectivePixelPos
  for (size_t i = 10; i < p.raw_channel_format.size(); ++i) f[i] = static_cast<BYTE>(0xA0 + i);
  p.raw_channel = true;
  return p;
}

Mk900Profile Mk900Profile::scsi() {
  Mk900Profile p = mk900();
  put_text(&p.inquiry[8], 8, "CORVANE");
  put_text(&p.inquiry[16], 16, "RS-270");
  return p;
}

Mk900Profile Mk900Profile::d2_sequential() {
  Mk900Profile p = d2();
  p.inquiry[94] = 0;  // AbilityEx5: the rear side's lines after the front's
  return p;
}

Mk900Profile Mk900Profile::cont() {
  Mk900Profile p = mk900_feeder();
  brand_texts(p, mk900::kSecondBrandVendorPrefix, "Corvane S125");
  p.inquiry[94] = 0x01;           // AbilityEx5: both sides in one interlaced stream
  put_be16(&p.inquiry[142], 16);  // InterlaceLineNumber
  p.cont_next_page_start = true;
  return p;
}

Mk900Profile Mk900Profile::cont_duplex() {
  Mk900Profile p = cont();
  p.inquiry[94] = 0;  // AbilityEx5: the two sides one after the other, in one pass
  return p;
}

Mk900Profile Mk900Profile::three_pass() {
  Mk900Profile p = mk900_feeder();
  brand_texts(p, mk900::kSecondBrandVendorPrefix, "Corvane S115");
  p.inquiry[128] |= 0x20;  // AbilityEx7 bit 5: the rear side in a pass of its own
  return p;
}

Mk900Profile Mk900Profile::prnu_feeder() {
  Mk900Profile p = prnu();
  const Mk900Profile feeder = mk900_feeder();
  for (size_t offset : {36, 62, 85, 86, 87, 88, 93}) p.inquiry[offset] = feeder.inquiry[offset];
  return p;
}

Mk900Profile Mk900Profile::x40() {
  Mk900Profile p = mk900_feeder();
  brand_texts(p, mk900::kSecondBrandVendorPrefix, "Corvane X40");
  // The family's INQUIRY is 96 bytes long; what lies past them is not sent.
  std::fill(p.inquiry.begin() + mk900::family4::kInquiryLength, p.inquiry.end(), 0);
  p.inquiry[4] = mk900::family4::kInquiryLength - 5;  // AddLength
  p.inquiry[50] = 0x08;                               // AbilityEx1: gamma download only
  p.inquiry[92] = 0;                                  // ButtonNumber: no buttons
  p.family4_commands = true;
  p.nvm_by_address = true;
  p.nvm_size = 2048;
  // The raw line the flash information reports: larger than the raw-data
  // format's three channels of a line (7200 pixels, 1 byte a channel).
  p.flash_info = {};
  put_be32(&p.flash_info[2 + 4 * 2], 30000);
  return p;
}

Mk900Profile Mk900Profile::x40_engine() {
  Mk900Profile p = x40();
  put_text(&p.inquiry[16], 16, std::string(mk900::family4::kEngineModelName) + " X40");
  return p;
}

Mk900Profile Mk900Profile::x41() {
  Mk900Profile p = x40();
  put_text(&p.inquiry[16], 16, "Corvane X41");
  return p;
}

Mk900Profile Mk900Profile::x42() {
  Mk900Profile p = x40();
  put_text(&p.inquiry[16], 16, "Corvane X42");
  return p;
}

uint16_t raw_statistics_sample(unsigned channel, unsigned x, unsigned row, unsigned ppl, unsigned bytes_per_channel) {
  unsigned value = 40 + 60 * channel + ((x * 37 + 11 * channel) % 101) / 2 + row % 3;
  if (x < 8) value = 250;
  if (x + 8 >= ppl) value = 5;
  return static_cast<uint16_t>(bytes_per_channel == 2 ? value * 257 : value);
}

std::span<const Mk900Unit> mk900_units() {
  static constexpr Mk900Unit kUnits[] = {
      {"mk900", "the MK900 flatbed", mk900::kVendorId, mk900::kProductId, &Mk900Profile::mk900},
      {"feeder", "the MK900 with a sheet feeder", mk900::kVendorId, mk900::kProductId, &Mk900Profile::mk900_feeder},
      {"line-planes", "the MK900 delivering colour as line planes", mk900::kVendorId, mk900::kProductId,
       &Mk900Profile::mk900_line_planes},
      {"brantel", "family 1, the engine model (Corvane R20)", mk900::kEngineVendorId, mk900::kBrantelProductId,
       &Mk900Profile::brantel},
      {"kelsor", "family 1, the OEM model (Kelsor DS510)", mk900::kKelsorVendorId, mk900::kKelsorProductId,
       &Mk900Profile::kelsor},
      {"prnu", "family 2 (Corvane P20), raw calibration data as planes", mk900::kEngineVendorId, 0x2200,
       &Mk900Profile::prnu},
      {"prnu-interleaved", "family 2, raw calibration data pixel-interleaved", mk900::kEngineVendorId, 0x2200,
       &Mk900Profile::prnu_interleaved},
      {"d2", "family 5 (Corvane D300), duplex interlaced", mk900::kEngineVendorId, 0x2D00, &Mk900Profile::d2},
      {"d2-sequential", "family 5, duplex one side after the other", mk900::kEngineVendorId, 0x2D00,
       &Mk900Profile::d2_sequential},
      {"cont", "family 1 feeder (Corvane S125), continuous scan with the next sheet's start", mk900::kEngineVendorId,
       mk900::kContinuousEopProductId, &Mk900Profile::cont},
      {"cont-duplex", "the cont unit with one-pass duplex, one side after the other", mk900::kEngineVendorId,
       mk900::kContinuousEopProductId, &Mk900Profile::cont_duplex},
      {"three-pass", "family 1 feeder (Corvane S115), duplex with the rear side in a pass of its own",
       mk900::kEngineVendorId, 0x2A03, &Mk900Profile::three_pass},
      {"prnu-feeder", "family 2 with a sheet feeder", mk900::kEngineVendorId, 0x2200, &Mk900Profile::prnu_feeder},
      {"scsi", "family 1 as a SCSI scanner (CORVANE RS-270)", mk900::kEngineVendorId, 0x2700, &Mk900Profile::scsi},
      {"x40", "family 4 (Corvane X40), multifunction with a sheet feeder", mk900::kEngineVendorId, 0x2400,
       &Mk900Profile::x40},
      {"x40-engine", "family 4, the engine model's INQUIRY text", mk900::kEngineVendorId, 0x2400,
       &Mk900Profile::x40_engine},
      {"x41", "family 4 (Corvane X41), the specific NVM bytes and the NVM flag", mk900::kEngineVendorId, 0x2401,
       &Mk900Profile::x41},
      {"x42", "family 4 (Corvane X42), the NVM flag", mk900::kEngineVendorId, 0x2402, &Mk900Profile::x42},
  };
  return kUnits;
}

unsigned Mk900Profile::interlace_lines() const {
  if (inquiry[94] == 0) return 0;
  return std::max(1u, unsigned{wire::be16(&inquiry[142])});
}

unsigned Mk900Profile::max_x_res() const { return wire::be16(&inquiry[44]); }
unsigned Mk900Profile::max_y_res() const { return wire::be16(&inquiry[46]); }
unsigned Mk900Profile::calibration_pixels() const { return wire::be16(&calibration_format[0]); }
unsigned Mk900Profile::calibration_bytes_per_channel() const { return calibration_format[2]; }
unsigned Mk900Profile::calibration_line_count() const { return calibration_format[3]; }

uint32_t Mk900Profile::flash_size(unsigned type) const { return type < 8 ? wire::be32(&flash_info[2 + 4 * type]) : 0; }

std::vector<BYTE> Mk900Profile::initial_nvm(std::string_view serial) const {
  std::vector<BYTE> n(std::max<size_t>(nvm_size, nvm_base.size()));
  std::copy(nvm_base.begin(), nvm_base.end(), n.begin());
  // SN: the upper-cased instance part of the interface path (the host selects
  // the unit by that text), at most 23 characters and NUL-terminated.
  for (size_t i = 0; i < std::min<size_t>(23, serial.size()); ++i) {
    const char c = serial[i];
    n[46 + i] = static_cast<BYTE>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return n;
}

}  // namespace devsim
