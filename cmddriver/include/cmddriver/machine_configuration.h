// The machine configuration of the scanner object: the quirk flags chosen by
// the built-in quirk table, the per-scan-mode pixel bounds and the device gamma
// table format derived from the INQUIRY data. The pieces here are pure; the
// scanner object's SetMachineConfiguration strings them together with the
// device exchange.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cmddriver/inquiry_data.h"
#include "cmddriver/records.h"
#include "platform/types.h"

// Quirk flags, 0 or 1 each.
struct MachineQuirks {
  DWORD bDisableSwitchStrip = 0;
  DWORD bReadBackgroundMaxSize = 0;
  DWORD bReadBackgroundLinePerLine = 0;
  DWORD bForceNoBatchScan = 0;
  DWORD bNoReadCaliFormatPerPage = 0;
  DWORD bDeviceUseBlackBackground = 0;
  DWORD bDeviceUseWhiteBackground = 0;
  DWORD bADFIsOptional = 0;
  DWORD bDriverDoGamma = 0;
  DWORD bAlwaysPageScan = 0;
  DWORD bUShapeADF = 0;
  DWORD bForceReadAccessories = 0;
  DWORD b15MDriverBuffer = 0;
  DWORD bMediaCheckRead2Bytes = 0;
  DWORD bDriverNotDoPixelBound = 0;
  DWORD bHalvorn = 0;
  DWORD bKelsor = 0;
  DWORD bNoReadModelNameFromNvram = 0;
  DWORD bContScanEOPToNextPage = 0;
};

// Pixel bounds of one scan mode: the device's own and the one applied to the
// application's parameters. The scan-parameter code adds its per-job values.
struct PixelBoundEntry {
  BYTE bAdjusted = 0;
  BYTE DeviceBound = 0;
  BYTE APBound = 0;
};
inline constexpr size_t kScanModeCount = 8;
using PixelBounds = std::array<PixelBoundEntry, kScanModeCount>;

// Size of one device gamma table in bytes and the width of its entries.
struct GammaFormat {
  WORD wTableSize = 0;
  WORD wEntryWidth = 0;
};

namespace cmddriver {

// The key the quirk table matches on.
struct DeviceKey {
  WORD vendor_id = 0;  // 0 unless the link type is USB or USB-SCSI
  WORD product_id = 0;
  const char* model = "";
};
DeviceKey device_key_of(const DevInfo& device);

// The device is the MK900 itself (its USB ids), whose model rules the driver
// applies beside the quirk table.
bool is_mk900(const DeviceKey& key);
bool is_mk900(const DevInfo& device);

// Applies the quirk table: sets the flags of every matching rule and returns
// the configuration text ("SetMachineConfiguration:\n" and one
// "\t\t\t\t<label>,\n" line per flag set).
std::string apply_quirk_table(const DeviceKey& key, MachineQuirks& quirks);

// Fills the device and application bounds from the INQUIRY bounds; returns
// the log lines of the limited application bounds.
std::vector<std::string> compute_pixel_bounds(const InquiryData& inquiry, const MachineQuirks& quirks,
                                              PixelBounds& table);

// The gamma format of an ASICShadingTableType; `current` for an unknown type.
GammaFormat gamma_format_for(BYTE asic_shading_table_type, GammaFormat current);

// The identity table of a format: 1-byte entries repeat each value
// size/256 times; 2-byte entries hold 0..255 big-endian. Empty (all zero) for
// any other width.
std::vector<BYTE> identity_gamma(const GammaFormat& format);

// The INQUIRY corrections of the quirks (and the MK900's error-diffusion
// values), applied after the pixel bounds.
void correct_inquiry(const DeviceKey& key, const MachineQuirks& quirks, InquiryData& inquiry);

// The INQUIRY dump lines, without the framing lines.
std::vector<std::string> inquiry_dump(const InquiryData& inquiry);

}  // namespace cmddriver
