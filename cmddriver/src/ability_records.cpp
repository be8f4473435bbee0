// The capability-bit table and the field rules of the two ability records.
#include "cmddriver/ability_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cmddriver/bits.h"
#include "cmddriver/vendor_names.h"

namespace cmddriver {
namespace {

// With ExtendedAbility bit 5 set, the INQUIRY gives the resolution in its own field. Otherwise
// MaxRes counts hundreds of dpi, so MaxRes 12 gives 1200.
WORD max_res(const InquiryData& q, WORD explicit_value) {
  return bit(q.ExtendedAbility, 5) ? explicit_value : static_cast<WORD>(q.MaxRes * 100);
}

// 0x80 is always set. The three-bit kind in Ability bits 4 to 6 adds 0x40 for kind 1 and 0x20 for
// kinds 2 and 5, and AbilityEx7 bit 6 adds 0x10. Example: Ability 0x50 is kind 5, giving 0xA0.
WORD image_type(const InquiryData& q) {
  WORD type = 0x80;
  const int kind = (q.Ability >> 4) & 0x07;
  if (kind == 1) type |= 0x40;
  if (kind == 2 || kind == 5) type |= 0x20;
  if (bit(q.AbilityEx7, 6)) type |= 0x10;
  return type;
}

// The ability record's bound of a scan mode: the INQUIRY value, or the
// application bound when the configuration limited it.
BYTE bound(BYTE inquiry_value, const PixelBoundEntry& entry) {
  // When the two bounds are equal, the INQUIRY value is used even if it differs from both.
  return entry.APBound != entry.DeviceBound ? entry.APBound : inquiry_value;
}

// Accumulates the five capability words of the extended ability record plus extra ScanMethod bits.
// All start at zero, so the table and the special cases only OR bits in.
struct Capabilities {
  DWORD sc = 0;
  DWORD dfs = 0;
  DWORD sc2 = 0;
  DWORD dfs2 = 0;
  DWORD sc3 = 0;
  DWORD scan_method = 0;
};

// One INQUIRY bit and the bits it sets in one word of the extended ability
// record; `feeder` rows count only while a sheet feeder is attached.
struct CapabilityBit {
  // Member pointer to the INQUIRY byte whose bit is tested.
  BYTE InquiryData::*field;
  int bit;
  bool feeder;
  // Member pointer to the Capabilities word that receives the mask.
  DWORD Capabilities::*word;
  DWORD mask;
};

using Q = InquiryData;
using C = Capabilities;
constexpr bool kAny = false;
constexpr bool kFeeder = true;

// One INQUIRY bit may appear in several rows to set bits in different words. Different bits may
// also set the same mask, as ExtendedAbility bits 1 and 0 both do for sc2 0x200. Rows only OR, so
// their order has no effect.
constexpr CapabilityBit kCapabilityBits[] = {
    {&Q::ExtendedAbility, 6, kAny, &C::sc, 0x100000},
    {&Q::ExtendedAbility, 4, kAny, &C::sc2, 0x2},
    {&Q::ExtendedAbility, 1, kAny, &C::sc2, 0x200},
    {&Q::ExtendedAbility, 0, kAny, &C::sc2, 0x200},
    {&Q::AbilityEx1, 7, kAny, &C::sc, 0x10000000},
    {&Q::AbilityEx1, 7, kAny, &C::dfs, 0x300000},
    {&Q::AbilityEx1, 4, kAny, &C::dfs, 0x2000},
    {&Q::AbilityEx1, 4, kAny, &C::sc2, 0x2},
    {&Q::AbilityEx1, 0, kAny, &C::sc, 0x4000000},
    {&Q::AbilityEx2, 7, kAny, &C::sc, 0x2},
    {&Q::AbilityEx2, 6, kAny, &C::sc, 0x200},
    {&Q::AbilityEx2, 5, kAny, &C::sc, 0x100},
    {&Q::AbilityEx2, 4, kAny, &C::sc, 0x20000000},
    {&Q::AbilityEx2, 3, kAny, &C::sc, 0x9},
    {&Q::AbilityEx2, 1, kAny, &C::sc2, 0x800},
    {&Q::AbilityEx2, 1, kAny, &C::dfs2, 0x1000},
    {&Q::AbilityEx2, 0, kFeeder, &C::sc2, 0x8},
    {&Q::AbilityEx3, 7, kAny, &C::sc, 0x10},
    {&Q::AbilityEx3, 6, kAny, &C::sc, 0x80},
    {&Q::AbilityEx3, 4, kAny, &C::sc, 0x1000},
    {&Q::AbilityEx3, 4, kAny, &C::dfs2, 0x1},
    {&Q::AbilityEx3, 3, kAny, &C::sc, 0x2000},
    {&Q::AbilityEx3, 2, kAny, &C::sc, 0x20},
    {&Q::AbilityEx3, 1, kAny, &C::sc, 0x4000},
    {&Q::AbilityEx3, 1, kAny, &C::dfs, 0x80000000},
    {&Q::AbilityEx3, 0, kAny, &C::dfs2, 0x4},
    {&Q::AbilityEx3, 0, kAny, &C::sc2, 0x80},
    {&Q::AbilityEx4, 7, kAny, &C::dfs2, 0x8},
    {&Q::AbilityEx4, 7, kAny, &C::sc2, 0x20},
    {&Q::AbilityEx4, 5, kAny, &C::sc, 0x10},
    {&Q::AbilityEx4, 4, kAny, &C::dfs2, 0x400},
    {&Q::AbilityEx4, 3, kAny, &C::sc2, 0x40},
    {&Q::AbilityEx4, 2, kAny, &C::sc2, 0x100},
    {&Q::AbilityEx4, 1, kAny, &C::sc2, 0x400},
    {&Q::AbilityEx4, 0, kAny, &C::sc2, 0x1000},
    {&Q::AbilityEx5, 5, kFeeder, &C::sc2, 0x2000},
    {&Q::AbilityEx5, 5, kFeeder, &C::scan_method, 0x4},
    {&Q::AbilityEx5, 4, kFeeder, &C::sc2, 0x4000},
    {&Q::AbilityEx5, 4, kFeeder, &C::scan_method, 0x4},
    {&Q::AbilityEx5, 3, kFeeder, &C::sc, 0x40000000},
    {&Q::AbilityEx5, 3, kFeeder, &C::sc2, 0x8000},
    {&Q::AbilityEx5, 2, kFeeder, &C::dfs2, 0x80},
    {&Q::AbilityEx5, 1, kFeeder, &C::dfs2, 0x100},
    {&Q::AbilityEx5, 0, kAny, &C::sc, 0x8000},
    {&Q::AbilityEx5, 0, kAny, &C::dfs2, 0x800},
    {&Q::AbilityEx6, 6, kAny, &C::dfs2, 0x4000},
    {&Q::AbilityEx6, 5, kFeeder, &C::sc2, 0x20000},
    {&Q::AbilityEx6, 3, kAny, &C::sc, 0x800},
    {&Q::AbilityEx6, 2, kFeeder, &C::sc2, 0x40000},
    {&Q::AbilityEx6, 1, kAny, &C::dfs2, 0x4},
    {&Q::AbilityEx7, 7, kFeeder, &C::sc2, 0x1000000},
    {&Q::AbilityEx7, 6, kAny, &C::sc2, 0x800000},
    {&Q::AbilityEx7, 6, kAny, &C::dfs2, 0x1},
    {&Q::AbilityEx7, 5, kFeeder, &C::sc2, 0x2000000},
    {&Q::AbilityEx7, 4, kFeeder, &C::sc2, 0x400000},
    {&Q::AbilityEx7, 1, kFeeder, &C::sc, 0x400},
    {&Q::AbilityEx7, 0, kFeeder, &C::sc2, 0x4000000},
    {&Q::AbilityEx8, 7, kFeeder, &C::sc2, 0x8000000},
    {&Q::AbilityEx8, 6, kFeeder, &C::sc2, 0x10000000},
    {&Q::AbilityEx8, 5, kFeeder, &C::sc2, 0x20000000},
    {&Q::AbilityEx8, 0, kFeeder, &C::sc3, 0x8},
    {&Q::PaperHandlingMode, 7, kFeeder, &C::sc3, 0x4},
    {&Q::AbilityEx9, 7, kFeeder, &C::sc3, 0x10},
};

// Applies the table first, then the bits that no single row can express, then the bits set for
// every scanner.
Capabilities capability_bits(const InquiryData& q, bool feeder) {
  Capabilities c;
  for (const CapabilityBit& row : kCapabilityBits) {
    // A kAny row passes whatever `feeder` is; a kFeeder row passes only when `feeder` is true.
    // Example: without a feeder, AbilityEx5 bit 3 sets nothing, even when the device reports it.
    if ((feeder || !row.feeder) && bit(q.*row.field, row.bit)) c.*row.word |= row.mask;
  }
  // The bits that take more than one INQUIRY bit, a cleared bit or a count.
  if (q.ADFMaxLength == 0xFFFF) c.sc |= 0x400;
  // Transparency support needs the INQUIRY bit and also both a nonzero width and a nonzero length.
  if (bit(q.ExtendedAbility, 7) && q.TransparencyMaxWidth != 0 && q.TransparencyMaxLength != 0) {
    c.sc |= 0x5;
    c.dfs |= 0x01000000;
  }
  // Either the INQUIRY bit or any reported button turns on the button bits in three words.
  if (bit(q.AbilityEx1, 6) || q.ButtonNumber > 0) {
    c.sc |= 0x800000;
    c.sc2 |= 0x1;
    c.dfs |= 0x78000000;
  }
  // These two bits are set when the INQUIRY bit is clear, not when it is set.
  if (!bit(q.AbilityEx1, 3)) c.sc |= 0x4C0000;
  if (!bit(q.AbilityEx5, 7)) c.sc2 |= 0x10;
  if (feeder) {
    c.sc2 |= 0x80000;
    // The ultrasonic bits need a feeder, a nonzero sensor count and the matching AbilityEx8 bit.
    if (q.UltrasonicSensorCount > 0 && bit(q.AbilityEx8, 2)) c.sc3 |= 0x1;
    if (q.UltrasonicSensorCount > 0 && bit(q.AbilityEx8, 1)) c.sc3 |= 0x2;
  }
  if (bit(q.Reserved2[0], 0)) c.sc2 |= 0x100000;
  if (bit(q.Reserved2[0], 1)) c.sc2 |= 0x200000;
  // These bits and the fixed words below are set regardless of the INQUIRY.
  c.sc |= 0x3000000 | 0x210000;
  c.dfs |= 0x82418BF7;
  c.dfs2 |= 0x8000;
  return c;
}

}  // namespace

// Copies at most min(width, out_size) bytes and drops trailing blanks and zero bytes. The output
// is zeroed first, so its tail is zeros. Example: "AB  " with width 4 into 8 bytes gives "AB"
// followed by six zeros.
void copy_trimmed(char* out, size_t out_size, const char* text, size_t width) {
  size_t n = std::min(width, out_size);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  std::memset(out, 0, out_size);
  std::memcpy(out, text, n);
}

// Bit 0x20 also sets 0x80 before masking, so a mask that clears 0x20 keeps it as 0x80. Example:
// 0x21 becomes 0xA1, and 0xA1 masked with 0xFF8B gives 0x81.
WORD scan_method_without_feeder(WORD scan_method, WORD keep) {
  if (scan_method & 0x20) scan_method |= 0x80;
  return static_cast<WORD>(scan_method & keep);
}

void fill_ability(const InquiryData& q, ScannerAbility& a) {
  // Zeroing first leaves every field not set below at zero.
  std::memset(&a, 0, sizeof(a));
  copy_trimmed(a.Model, sizeof(a.Model), q.ProductIdent, sizeof(a.Model));
  copy_trimmed(a.FWversion, sizeof(a.FWversion), q.ProductReversion, sizeof(q.ProductReversion));
  a.OpticalRes = q.OpticalResEx;
  a.MaxXRes = max_res(q, q.MaxColorXRes);
  a.MaxYRes = max_res(q, q.MaxColorYRes);
  // 0x88 always, plus 0x01 when ChannelsPerPixel bit 6 is set.
  a.DataWidth = static_cast<BYTE>(0x88 | (bit(q.ChannelsPerPixel, 6) ? 0x01 : 0));
  a.HasExtendAbility = 1;
  a.ImageType = static_cast<BYTE>(image_type(q));
  a.ScanMethod = q.ScannerType;
  a.FlatbedMaxWidth = q.FlatbedMaxWidth;
  a.FlatbedMaxLength = q.FlatbedMaxLength;
  a.ADFMaxWidth = q.ADFMaxWidth;
  a.ADFMaxLength = q.ADFMaxLength;
  // The older record has one count, the sum of halftone and error-diffusion patterns, cut to a
  // byte.
  a.HalftoneNum = static_cast<BYTE>(q.HalftoneNum + q.ErrorDiffusionNum);
  // HighShadow and Invert are both 1 exactly when AbilityEx1 bit 3 is clear.
  a.HighShadow = bit(q.AbilityEx1, 3) ? 0 : 1;
  a.Invert = a.HighShadow;
  a.TransparencyMaxWidth = q.TransparencyMaxWidth;
  a.TransparencyMaxLength = q.TransparencyMaxLength;
}

void fill_ability_ex(const InquiryData& q, const PixelBounds& bounds, const MachineQuirks& quirks,
                     FeederState feeder_state, const char* port_type, const char* port_address, ScannerAbilityEx& a) {
  std::memset(&a, 0, sizeof(a));
  // inquiry_text trims the raw vendor field, and ability_vendor_name maps a known prefix to its
  // full name.
  const std::string vendor =
      ability_vendor_name(inquiry_text(reinterpret_cast<const BYTE*>(q.VendorIdent), sizeof(q.VendorIdent)));
  copy_trimmed(a.VendorName, sizeof(a.VendorName), vendor.data(), vendor.size());
  copy_trimmed(a.ModelName, sizeof(a.ModelName), q.ProductIdent, sizeof(q.ProductIdent));
  copy_trimmed(a.FirmwareVersion, sizeof(a.FirmwareVersion), q.ProductReversion, sizeof(q.ProductReversion));
  // The record was zeroed and strncpy copies at most size-1 bytes, so the last byte stays zero.
  std::strncpy(a.PortType, port_type, sizeof(a.PortType) - 1);
  std::strncpy(a.PortAddress, port_address, sizeof(a.PortAddress) - 1);
  std::memcpy(a.HalftoneIndex, q.HalftoneIndex, sizeof(a.HalftoneIndex));

  // Only `present` counts as a feeder. `detached` also strips scan-method bits; any other state
  // keeps ScannerType as it is.
  const bool feeder = feeder_state == FeederState::present;
  const Capabilities c = capability_bits(q, feeder);
  WORD scan_method = q.ScannerType;
  if (feeder_state == FeederState::detached) scan_method = scan_method_without_feeder(scan_method, 0xFF8B);
  a.ScannerCapability = c.sc;
  a.DriverFunctionSupport = c.dfs | (feeder ? 0x08 : 0);
  a.ScannerCapability2 = c.sc2;
  a.DriverFunctionSupport2 = c.dfs2;
  a.ScannerCapability3 = c.sc3;
  a.FlatbedMaxWidth = q.FlatbedMaxWidth;
  a.FlatbedMaxLength = q.FlatbedMaxLength;
  a.ADFMaxWidth = q.ADFMaxWidth;
  a.ADFMaxLength = q.ADFMaxLength;
  a.OpticalRes = q.OpticalResEx;
  a.MaxGrayXRes = max_res(q, q.MaxGrayXRes);
  a.MaxGrayYRes = max_res(q, q.MaxGrayYRes);
  a.MaxColorXRes = max_res(q, q.MaxColorXRes);
  a.MaxColorYRes = max_res(q, q.MaxColorYRes);
  a.ImageType = image_type(q);
  // c.scan_method holds 0x4 only when a feeder is present and AbilityEx5 bit 5 or bit 4 is set.
  a.ScanMethod = static_cast<WORD>(scan_method | c.scan_method);
  a.ChannelsPerPixel = static_cast<BYTE>(q.ChannelsPerPixel | (bit(q.AbilityEx7, 6) ? 0x10 : 0));
  a.BitsPerChannel = q.BitsPerChannel;
  a.HalftoneNum = q.HalftoneNum;
  a.ErrorDiffusionNum = q.ErrorDiffusionNum;
  // The bounds are indexed by mode: 0 for line art, 2 for grey, 4 for colour. Halftone and error
  // diffusion share entry 1.
  a.LineartPixelBound = bound(q.LineartPixelBound, bounds[0]);
  a.GrayPixelBound = bound(q.GrayPixelBound, bounds[2]);
  a.ColorPixelBound = bound(q.ColorPixelBound, bounds[4]);
  // With AbilityEx7 bit 6 set, an odd colour bound is doubled, so 3 becomes 6; an even bound is
  // left as it is.
  if (bit(q.AbilityEx7, 6) && (a.ColorPixelBound & 1)) a.ColorPixelBound = static_cast<BYTE>(a.ColorPixelBound * 2);
  a.HalftonePixelBound = bound(q.HalftonePixelBound, bounds[1]);
  a.ErrorDiffusionPixelBound = bound(q.ErrorDiffusionPixelBound, bounds[1]);
  a.Gray4bitsPixelBound = q.Gray4BitsPixelBound;
  a.TransparencyMaxWidth = q.TransparencyMaxWidth;
  a.TransparencyMaxLength = q.TransparencyMaxLength;
  a.MaxShadingTarget = q.MaxShadingTarget;
  a.ButtonNumber = q.ButtonNumber;
  a.YCbCrCapability = q.YCbCrCapability;
  a.UltraSonicSensorCount = feeder ? q.UltrasonicSensorCount : 0;
  // Runs last, so it also clears bits set unconditionally above, such as 0x8000 and 0x20 of the
  // fixed DriverFunctionSupport bits and 0x8000 of DriverFunctionSupport2.
  if (quirks.bHalvorn) {
    a.ScannerCapability2 &= ~DWORD{0x632};
    a.DriverFunctionSupport &= ~DWORD{0x8020};
    a.DriverFunctionSupport2 &= ~DWORD{0x8008};
    a.TransparencyMaxWidth = 0;
    a.TransparencyMaxLength = 0;
  }
}

}  // namespace cmddriver
