// Quirk table, pixel bounds, gamma format and INQUIRY corrections.
#include "cmddriver/machine_configuration.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cmddriver/debug_log.h"
#include "mk900/device_ids.h"
#include "mk900/device_table.h"

namespace cmddriver {
namespace {

// Pairs a pointer to a DWORD member of MachineQuirks with the label that apply_quirk_table writes
// when it sets that flag, so one table entry can set any quirk field.
struct QuirkFlag {
  DWORD MachineQuirks::*member;
  const char* label;
};

// One rule of the quirk table: matched on the USB ids (when the rule has
// them) or on the leading characters of the model text.
struct QuirkRule {
  // When either id is nonzero, rule_matches compares only the ids and never looks at model_prefix.
  WORD vendor_id;
  WORD product_id;
  // Used only when both ids are zero; an empty prefix then means the rule matches no device.
  std::string_view model_prefix;
  std::initializer_list<QuirkFlag> flags;
};

const QuirkFlag kForceNoBatchScan{&MachineQuirks::bForceNoBatchScan, "Force No BatchScan"};

// Rules are checked in order and every matching rule adds its flags, so flags from several rules
// accumulate; a flag set by two rules stays 1 but its label is written twice.
const QuirkRule kQuirkTable[] = {
    {mk900::kVendorId,
     mk900::kProductId,
     {},
     {kForceNoBatchScan,
      {&MachineQuirks::bUShapeADF, "U-Shape ADF scanner"},
      {&MachineQuirks::bHalvorn, "HALVORN"},
      {&MachineQuirks::bForceReadAccessories, "Force read accessories"},
      {&MachineQuirks::bADFIsOptional, "ADF is optional"},
      {&MachineQuirks::bNoReadModelNameFromNvram, "No_READ_MODELNAME_FROM_NVRAM"}}},
    {mk900::kKelsorVendorId, mk900::kKelsorProductId, {}, {{&MachineQuirks::bKelsor, "KELSOR"}}},
    {mk900::kEngineVendorId,
     mk900::kContinuousEopProductId,
     {},
     {{&MachineQuirks::bContScanEOPToNextPage, "CONT_SCAN_EOP_TO_NEXTPAGE"}}},
};

bool rule_matches(const QuirkRule& rule, const DeviceKey& key) {
  // A rule with ids never falls back to the model text, even when the ids differ.
  if (rule.vendor_id != 0 || rule.product_id != 0) {
    return key.vendor_id == rule.vendor_id && key.product_id == rule.product_id;
  }
  // Case-insensitive comparison over the prefix length only, so prefix "AB" matches model "ab-12";
  // a model shorter than the prefix fails because strncasecmp stops at its terminator.
  return !rule.model_prefix.empty() && strncasecmp(key.model, rule.model_prefix.data(), rule.model_prefix.size()) == 0;
}

// Each set flag becomes one line: four tabs, the label, a comma and a newline.
std::string label_line(const char* label) { return std::string("\t\t\t\t") + label + ",\n"; }

// Fixed-width fields may fill their width with no terminator; strnlen stops at width, so the
// string holds at most width bytes.
std::string text_field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

}  // namespace

// Only USB and USB-SCSI links have ids. For other links the ids keep DeviceKey's defaults, so only
// rules with both ids zero, which match on the model text, can apply.
DeviceKey device_key_of(const DevInfo& device) {
  DeviceKey key;
  if (device.LinkType == LINK_USB || device.LinkType == LINK_USBSCSI) {
    key.vendor_id = device.Link.Usb.wVendorID;
    key.product_id = device.Link.Usb.wProductID;
  }
  key.model = device.szModelName;
  return key;
}

// Resets every quirk before matching, so flags from a previously configured device don't carry
// over; returns the header line plus one label line per flag set.
std::string apply_quirk_table(const DeviceKey& key, MachineQuirks& quirks) {
  quirks = MachineQuirks{};
  std::string text = "SetMachineConfiguration:\n";
  for (const QuirkRule& rule : kQuirkTable) {
    if (!rule_matches(rule, key)) continue;
    for (const QuirkFlag& flag : rule.flags) {
      // Assigns 1 rather than OR-ing, so a flag already set by an earlier rule is unchanged.
      quirks.*flag.member = 1;
      text += label_line(flag.label);
    }
  }
  return text;
}

// Uses the same id pair as the first quirk rule.
bool is_mk900(const DeviceKey& key) { return key.vendor_id == mk900::kVendorId && key.product_id == mk900::kProductId; }

bool is_mk900(const DevInfo& device) { return is_mk900(device_key_of(device)); }

// Device and AP bounds start equal for modes 0 to 4 and 6; mode 5 is left as it was. The returned
// lines record only the AP bounds that were lowered.
std::vector<std::string> compute_pixel_bounds(const InquiryData& q, const MachineQuirks& quirks, PixelBounds& table) {
  std::vector<std::string> lines;
  auto set = [&](size_t mode, BYTE bound) {
    table[mode].DeviceBound = bound;
    table[mode].APBound = bound;
  };
  set(0, q.LineartPixelBound);
  set(1, std::max(q.HalftonePixelBound, q.ErrorDiffusionPixelBound));
  set(2, q.GrayPixelBound);
  for (size_t mode : {3, 4, 6}) set(mode, q.ColorPixelBound);
  // With this quirk the AP bounds stay equal to the device bounds and no lines are returned.
  if (quirks.bDriverNotDoPixelBound) return lines;
  // E.g. a lineart bound of 16 leaves DeviceBound 16 and sets APBound to 8.
  if (q.LineartPixelBound > 8) {
    table[0].APBound = 8;
    lines.push_back(dump_line("....Lineart PixelBound to AP = %d", table[0].APBound));
  }
  if (q.HalftonePixelBound > 8 || q.ErrorDiffusionPixelBound > 8) {
    table[1].APBound = 8;
    lines.push_back(dump_line("....Halftone PixelBound to AP = %d", table[1].APBound));
  }
  if (q.GrayPixelBound > 8) {
    // Gray is lowered to 1, not 8, when its device bound exceeds 8.
    table[2].APBound = 1;
    lines.push_back(dump_line("....Gray PixelBound to AP = %d", table[2].APBound));
  }
  if (q.ColorPixelBound > 8) {
    // Modes 3, 4 and 6 share one colour bound; the log line reports mode 4 as their common value.
    for (size_t mode : {3, 4, 6}) table[mode].APBound = 2;
    lines.push_back(dump_line("....Color PixelBound to AP = %d", table[4].APBound));
  }
  return lines;
}

// Maps a gamma type to a fixed format: types 2, 128 and 129 give {256, 1}, type 3 gives {4096, 1},
// and types 6 to 8 give {512, 2}. Any other type keeps the current format unchanged.
GammaFormat gamma_format_for(BYTE type, GammaFormat current) {
  switch (type) {
    case 2:
    case 128:
    case 129: return {256, 1};
    case 3: return {4096, 1};
    case 6:
    case 7:
    case 8: return {512, 2};
    default: return current;
  }
}

// Width 1 repeats each value 0 to 255 wTableSize/256 times: 4096 entries give sixteen copies of
// each value, ending with 255. Width 2 writes a zero byte and then the value for each of the 256
// values, filling 512 bytes exactly. Any other width leaves the table all zero.
std::vector<BYTE> identity_gamma(const GammaFormat& format) {
  std::vector<BYTE> table(format.wTableSize, 0);
  if (format.wEntryWidth == 1) {
    const size_t repeat = format.wTableSize / 256;
    // The repeat check avoids dividing by zero: a table smaller than 256 gets repeat 0 and stays
    // all zero.
    for (size_t i = 0; i < table.size() && repeat != 0; ++i) table[i] = static_cast<BYTE>(i / repeat);
  } else if (format.wEntryWidth == 2) {
    // The bound stops early when the table has fewer than 512 bytes, so a short table holds only
    // the first values.
    for (size_t value = 0; value < 256 && 2 * value + 1 < table.size(); ++value) {
      table[2 * value] = 0;
      table[2 * value + 1] = static_cast<BYTE>(value);
    }
  }
  return table;
}

// Clears capability bits the device reports but the driver must not use. For mk900 it forces the
// error-diffusion fields, so pixel bounds computed afterwards from q see a bound of 8.
void correct_inquiry(const DeviceKey& key, const MachineQuirks& quirks, InquiryData& q) {
  if (quirks.bDisableSwitchStrip) q.AbilityEx5 &= static_cast<BYTE>(~0x02);
  if (quirks.bHalvorn) {
    // Clears bits 0x02 and 0x04 of AbilityEx5, a superset of what bDisableSwitchStrip clears.
    q.AbilityEx5 &= static_cast<BYTE>(~0x06);
    q.AbilityEx7 &= static_cast<BYTE>(~0x10);
  }
  if (is_mk900(key)) {
    q.ErrorDiffusionNum = 1;
    q.ErrorDiffusionPixelBound = 8;
  }
}

// Produces one line per INQUIRY field in declaration order; the three text fields are bounded by
// their array sizes, because they may lack a terminator.
std::vector<std::string> inquiry_dump(const InquiryData& q) {
  std::vector<std::string> l;
  l.push_back(dump_line("ProductQualifier  = 0x%02X", q.ProductQualifier));
  l.push_back(dump_line("RMB_DType = 0x%02X", q.RMB_DType));
  l.push_back(dump_line("IVersion = 0x%02X", q.IVersion));
  l.push_back(dump_line("AENC = 0x%02X", q.AENC));
  l.push_back(dump_line("AddLength                = %d", q.AddLength));
  l.push_back("VendorIdent              = " + text_field(q.VendorIdent, sizeof(q.VendorIdent)));
  l.push_back("ProductIdent             = " + text_field(q.ProductIdent, sizeof(q.ProductIdent)));
  l.push_back("ProductReversion         = " + text_field(q.ProductReversion, sizeof(q.ProductReversion)));
  l.push_back(dump_line("Ability                  = 0x%02X", q.Ability));
  l.push_back(dump_line("OpticalRes               = %d", q.OpticalRes));
  l.push_back(dump_line("MaxRes                   = %d", q.MaxRes));
  l.push_back(dump_line("ExtendedAbility          = 0x%02X", q.ExtendedAbility));
  l.push_back(dump_line("MaxGrayXRes              = %d", q.MaxGrayXRes));
  l.push_back(dump_line("MaxGrayYRes              = %d", q.MaxGrayYRes));
  l.push_back(dump_line("MaxColorXRes             = %d", q.MaxColorXRes));
  l.push_back(dump_line("MaxColorYRes             = %d", q.MaxColorYRes));
  l.push_back(dump_line("MaxSizeReadByDriver      = %d", q.MaxSizeReadByDriver));
  l.push_back(dump_line("AbilityEx1               = 0x%02X", q.AbilityEx1));
  l.push_back(dump_line("AbilityEx2               = 0x%02X", q.AbilityEx2));
  l.push_back(dump_line("AbilityEx3               = 0x%02X", q.AbilityEx3));
  l.push_back(dump_line("LineDif                  = %d", q.LineDif));
  l.push_back(dump_line("ColorPixelBound          = %d", q.ColorPixelBound));
  l.push_back(dump_line("GrayPixelBound           = %d", q.GrayPixelBound));
  l.push_back(dump_line("Gray4BitsPixelBound      = %d", q.Gray4BitsPixelBound));
  l.push_back(dump_line("LineartPixelBound        = %d", q.LineartPixelBound));
  l.push_back(dump_line("HalftonePixelBound       = %d", q.HalftonePixelBound));
  l.push_back(dump_line("ErrorDiffusionPixelBound = %d", q.ErrorDiffusionPixelBound));
  l.push_back(dump_line("ChannelsPerPixel         = %d", q.ChannelsPerPixel));
  l.push_back(dump_line("BitsPerChannel           = %d", q.BitsPerChannel));
  l.push_back(dump_line("ScannerType              = 0x%02X", q.ScannerType));
  l.push_back(dump_line("HalftoneNum              = %d", q.HalftoneNum));
  l.push_back(dump_line("ErrorDiffusionNum        = %d", q.ErrorDiffusionNum));
  std::string patterns = "HalftoneIndex            = ";
  // Every index is appended with ", ", so the line ends with a trailing comma and a space.
  for (BYTE index : q.HalftoneIndex) patterns += dump_line("%d, ", index);
  l.push_back(patterns);
  l.push_back(dump_line("MaxShadingTarget         = %d", q.MaxShadingTarget));
  l.push_back(dump_line("TransparencyMaxWidth     = %d", q.TransparencyMaxWidth));
  l.push_back(dump_line("TransparencyMaxLength    = %d", q.TransparencyMaxLength));
  l.push_back(dump_line("FlatbedMaxWidth          = %d", q.FlatbedMaxWidth));
  l.push_back(dump_line("FlatbedMaxLength         = %d", q.FlatbedMaxLength));
  l.push_back(dump_line("ADFMaxWidth              = %d", q.ADFMaxWidth));
  l.push_back(dump_line("ADFMaxLength             = %d", q.ADFMaxLength));
  l.push_back(dump_line("OpticalResEx             = %d", q.OpticalResEx));
  l.push_back(dump_line("ASICShadingTableType     = 0x%02X", q.ASICShadingTableType));
  l.push_back(dump_line("ButtonNumber             = %d", q.ButtonNumber));
  l.push_back(dump_line("AbilityEx4               = 0x%02X", q.AbilityEx4));
  l.push_back(dump_line("AbilityEx5               = 0x%02X", q.AbilityEx5));
  l.push_back(dump_line("AbilityEx6               = 0x%02X", q.AbilityEx6));
  l.push_back(dump_line("AbilityEx7               = 0x%02X", q.AbilityEx7));
  l.push_back(dump_line("YCbCrCapability          = 0x%02X", q.YCbCrCapability));
  l.push_back(dump_line("ADFHardMaxLengthHighByte = %d", q.ADFHardMaxLengthHighByte));
  l.push_back(dump_line("ADFHardMaxLength         = %d", q.ADFHardMaxLength));
  l.push_back(dump_line("AbilityEx8               = 0x%02X", q.AbilityEx8));
  l.push_back(dump_line("MaximumBottomAttachLength = %d", q.MaximumBottomAttachLength));
  l.push_back(dump_line("MaximumRightAttachLength = %d", q.MaximumRightAttachLength));
  l.push_back(dump_line("MaximumTopAttachLength   = %d", q.MaximumTopAttachLength));
  l.push_back(dump_line("MaximumLeftAttachLength  = %d", q.MaximumLeftAttachLength));
  l.push_back(dump_line("InterlaceLineNumber      = %d", q.InterlaceLineNumber));
  l.push_back(dump_line("EOPtoGapLength           = %d", q.EOPtoGapLength));
  l.push_back(dump_line("OriginalSizeOptimizationStyle = %d", q.OriginalSizeOptimizationStyle));
  l.push_back(dump_line("UltrasonicSensorCount    = %d", q.UltrasonicSensorCount));
  l.push_back(dump_line("PaperHandlingMode        = 0x%02X", q.PaperHandlingMode));
  l.push_back(dump_line("AbilityEx9               = 0x%02X", q.AbilityEx9));
  l.push_back(dump_line("TransferImageLineFactor  = %d", q.TransferImageLineFactor));
  l.push_back(dump_line("MaximumTopAttachLength1stPage = %d", q.MaximumTopAttachLength1stPage));
  return l;
}

}  // namespace cmddriver
