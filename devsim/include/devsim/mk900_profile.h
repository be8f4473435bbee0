// The MK900 profile as data: every fixed block the device reports (INQUIRY,
// calibration and raw-data formats, firmware status, flash information, the
// NVM of a new unit) and the content rules of its calibration data. A variant
// of the device (the line-planes colour layout, the unit with a sheet feeder,
// the units of the other device families that speak its command set) is a
// small edit of these bytes and switches, not new code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace devsim {

struct Mk900Profile {
  std::array<BYTE, 160> inquiry{};            // READ by INQUIRY, big-endian fields as on the wire
  std::array<BYTE, 32> calibration_format{};  // READ 0x60
  std::array<BYTE, 32> raw_data_format{};     // READ 0x70
  std::array<BYTE, 8> firmware_status{};      // READ 0x90
  std::array<BYTE, 40> flash_info{};          // READ 0x6A
  // Calibration samples: dark = dark_base + (column mod dark_period),
  // white = white_base + (column mod white_period).
  BYTE dark_base = 4;
  BYTE dark_period = 4;
  BYTE white_base = 220;
  BYTE white_period = 32;
  // The NVM block of a new unit, before its serial number goes in.
  std::array<BYTE, 128> nvm_base{};
  // SEND 0xD0 (2 bytes, big-endian) sets the NVM address that the next
  // SEND 0x85 writes its bytes at; without one SEND 0x85 writes the block.
  bool nvm_by_address = false;
  // READ 0x71 delivers the raw calibration pattern of the shading statistics
  // (raw_statistics_sample) in the layout of the raw-data format (READ 0x70).
  bool raw_statistics = false;
  // The raw-data channel: SEND 0xC3 (2-D convolution filter, 12 bytes), READ
  // 0x99 (raw_channel_format) and READ 0x9A (raw data).
  bool raw_channel = false;
  std::array<BYTE, 32> raw_channel_format{};
  // In a continuous scan the READ that ends a sheet carries the next sheet's
  // first bytes after its valid count (else zeros).
  bool cont_next_page_start = false;
  // The command set of device family 4 (mk900/family4.h): a one-exchange
  // INQUIRY of 96 bytes, the 70-byte SET WINDOW, SCAN with transfer length
  // 1, image READs with a 32-bit length; REQUEST SENSE as asked (22 bytes).
  bool family4_commands = false;
  // Bytes of the unit's NVM; the MK900's block is its first 128.
  uint32_t nvm_size = 128;

  // The MK900 flatbed, colour pixel-interleaved.
  static Mk900Profile mk900();
  // The same device delivering colour lines as planes (all R, all G, all B).
  static Mk900Profile mk900_line_planes();
  // The MK900 with a sheet feeder attached: feeder source bits, a readable
  // accessory status, feeder size limits, two ultrasonic multifeed sensors
  // whose raw data can be read, and learned multifeed data.
  static Mk900Profile mk900_feeder();
  // Units of the other device families that speak the MK900's command set
  // (their INQUIRY texts are the engine maker's or the OEM's):
  // family 1, the engine model: a sheet feeder with the scan-length tunings
  // (SEND 0x95/0x96) and the feeder's overscan ability.
  static Mk900Profile brantel();
  // Family 1, the OEM model: its NVM in the OEM layout, written by address.
  static Mk900Profile kelsor();
  // Family 2: raw calibration data for the shading statistics, planes (0x50)
  // or pixel-interleaved.
  static Mk900Profile prnu();
  static Mk900Profile prnu_interleaved();
  // Family 5: feeder with duplex in one interlaced stream, background read in
  // one transfer, the raw-data channel and the convolution filter.
  static Mk900Profile d2();
  // Family 1 attached as a SCSI scanner: the MK900's command set with the
  // INQUIRY texts of the device table's USB-or-SCSI row (CORVANE RS-270).
  static Mk900Profile scsi();
  // Family 5 with the two sides of a sheet one after the other (AbilityEx5 0).
  static Mk900Profile d2_sequential();
  // Family 1, a feeder model (duplex interlaced) whose continuous scan
  // carries the next sheet's start in the READ that ends a sheet; and the
  // same with the two sides one after the other.
  static Mk900Profile cont();
  static Mk900Profile cont_duplex();
  // Family 1, a feeder model (Corvane S115) that scans a sheet's rear side in
  // a pass of its own (three-pass duplex): the first SCAN of a duplex sheet
  // gives its front, the next its rear with the sheet turned over, last line
  // first (a continuous scan's stream likewise, sheet after sheet).
  static Mk900Profile three_pass();
  // Family 2 with a sheet feeder.
  static Mk900Profile prnu_feeder();
  // Family 4 (Corvane X40): the family-4 command set, a sheet feeder, gamma
  // download and no calibration per page; INQUIRY bytes past 96 are zero.
  static Mk900Profile x40();
  // The x40 with the engine model's INQUIRY product text, and the units of
  // the other family-4 rows (0x2401 with its own NVM bytes, both with the
  // NVM flag: mk900/family4.h).
  static Mk900Profile x40_engine();
  static Mk900Profile x41();
  static Mk900Profile x42();

  // Values the model reads back from the blocks above.
  bool line_planes() const { return (inquiry[94] & 0x40) != 0; }
  bool has_feeder() const { return (inquiry[62] & 0x74) != 0; }
  bool background() const { return (inquiry[62] & 0x02) != 0; }            // ScannerType bit 1: READ 0x9B
  bool ultrasonic_raw_data() const { return (inquiry[128] & 0x01) != 0; }  // AbilityEx7 bit 0: READ 0x9C
  bool multifeed_data() const { return (inquiry[149] & 0x80) != 0; }       // AbilityEx9 bit 7: 0x8D, 0xA5
  bool scan_length_tuning() const { return (inquiry[94] & 0x04) != 0; }    // AbilityEx5 bit 2: SEND 0x95, 0x96
  bool three_pass_duplex() const { return (inquiry[128] & 0x20) != 0; }    // AbilityEx7 bit 5
  unsigned ultrasonic_sensors() const { return inquiry[147]; }
  // Lines per chunk of a two-sided sheet's interlaced stream (AbilityEx5
  // nonzero: InterlaceLineNumber, at least 1); 0: one side after the other.
  unsigned interlace_lines() const;
  unsigned halftone_num() const { return inquiry[63]; }
  unsigned error_diffusion_num() const { return inquiry[64]; }
  unsigned max_x_res() const;
  unsigned max_y_res() const;
  unsigned calibration_pixels() const;             // ppl
  unsigned calibration_bytes_per_channel() const;  // bpc
  unsigned calibration_line_count() const;         // LineCount
  uint32_t flash_size(unsigned type) const;        // 0 for an unknown type

  // The NVM of a new unit with this serial number (nvm_size bytes).
  std::vector<BYTE> initial_nvm(std::string_view serial) const;
};

// A raw calibration sample of the shading statistics: channel 0..2 at pixel
// x of row r (ppl pixels a line), an 8-bit value (1 byte per channel) or a
// 16-bit one. Each channel has its own level; its largest and smallest
// values come back every 101 pixels (so several pixels share an extreme),
// and the first and last 8 pixels of a line lie beyond them (above the
// largest in the first, below the smallest in the last).
uint16_t raw_statistics_sample(unsigned channel, unsigned x, unsigned row, unsigned ppl, unsigned bytes_per_channel);

// The named units of the MK900 model: the profile and the USB ids of each.
struct Mk900Unit {
  std::string_view name;
  std::string_view summary;
  WORD vendor_id;
  WORD product_id;
  Mk900Profile (*profile)();
};
std::span<const Mk900Unit> mk900_units();

}  // namespace devsim
