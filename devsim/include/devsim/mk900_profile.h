// The MK900 profile as data: every fixed block the device reports (INQUIRY,
// calibration and raw-data formats, firmware status, flash information) and
// the content rules of its calibration data. A variant of the device (the
// line-planes colour layout, the unit with a sheet feeder) is a small edit of
// these bytes, not new code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

  // The MK900 flatbed, colour pixel-interleaved.
  static Mk900Profile mk900();
  // The same device delivering colour lines as planes (all R, all G, all B).
  static Mk900Profile mk900_line_planes();
  // The MK900 with a sheet feeder attached: feeder source bits, a readable
  // accessory status, feeder size limits, two ultrasonic multifeed sensors
  // whose raw data can be read, and learned multifeed data.
  static Mk900Profile mk900_feeder();
  // The profile of that name: "mk900", "feeder" or "line-planes".
  static std::optional<Mk900Profile> named(std::string_view name);

  // Values the model reads back from the blocks above.
  bool line_planes() const { return (inquiry[94] & 0x40) != 0; }
  bool has_feeder() const { return (inquiry[62] & 0x74) != 0; }
  bool background() const { return (inquiry[62] & 0x02) != 0; }            // ScannerType bit 1: READ 0x9B
  bool ultrasonic_raw_data() const { return (inquiry[128] & 0x01) != 0; }  // AbilityEx7 bit 0: READ 0x9C
  bool multifeed_data() const { return (inquiry[149] & 0x80) != 0; }       // AbilityEx9 bit 7: 0x8D, 0xA5
  unsigned ultrasonic_sensors() const { return inquiry[147]; }
  unsigned halftone_num() const { return inquiry[63]; }
  unsigned error_diffusion_num() const { return inquiry[64]; }
  unsigned max_x_res() const;
  unsigned max_y_res() const;
  unsigned calibration_pixels() const;             // ppl
  unsigned calibration_bytes_per_channel() const;  // bpc
  unsigned calibration_line_count() const;         // LineCount
  uint32_t flash_size(unsigned type) const;        // 0 for an unknown type

  // The NVM block of a new unit with this serial number.
  std::array<BYTE, 128> initial_nvm(std::string_view serial) const;
};

}  // namespace devsim
