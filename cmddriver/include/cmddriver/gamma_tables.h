// The gamma state of the scanner object: six 256-byte software tables (front
// red, green, blue, then rear red, green, blue), the device table sent before
// a page (three channels in the device's format) and the front and rear pad
// colours. The scanner object keeps the job guard and Start_Scan_Job; these
// operations do the table work and return failures as an error code.
#pragma once

#include <array>
#include <vector>

#include "cmddriver/machine_configuration.h"
#include "platform/types.h"

namespace cmddriver {

// What a gamma download needs from the job and the device.
struct GammaJobState {
  BYTE APScanMode = 0;  // application record
  BYTE APColorFilter = 0;
  BYTE DeviceScanMode = 0;  // device record
  BYTE DeviceColorFilter = 0;
  BYTE ASICShadingTableType = 0;
  WORD wStripColor = 0;
  bool bWhiteBackground = false;  // quirk "Device use white background"
  bool bBlackBackground = false;  // quirk "Device use black background"
  bool bDriverDoGamma = false;    // quirk "DRIVER_DO_GAMMA"
  bool bModelCurves = false;      // the device has the filter tone curves
};

// The stretch, offset and gamma curve of a table: D[i] = S[t[i]].
void BuildToneCurve(const BYTE* source, BYTE* destination, double gamma, int offset, int black_point, int white_point,
                    int low_point);

class GammaTables {
 public:
  static constexpr size_t kTableSize = 256;
  static constexpr size_t kSoftTables = 6;
  static constexpr size_t kRearOffset = 3 * kTableSize;

  // `format` is the device's per-channel table size and entry width.
  explicit GammaTables(GammaFormat format = {256, 1});
  // Takes the device format (after INQUIRY); the device table becomes the
  // identity of that format.
  void SetFormat(GammaFormat format);

  // Colours 0 (front red, green, blue), 1-3, 16 (rear red, green, blue) and
  // 17-19; any other colour is front red. `bParamChanged` is the job's flag:
  // set when a table changes, and the pad colours follow only while it is set.
  // Fails with 116 (nothing changed) for a missing table or a size below 256.
  BOOL Set_Gamma_Table(const BYTE* table, BYTE Color, WORD Size, const GammaJobState& job, bool& bParamChanged,
                       DWORD& error);
  // Colours 0 (all three channels) and 1-3: the first Size values, big-endian,
  // fill the device channel. Fails with 116 for another colour, a missing
  // table or fewer values than the channel holds.
  BOOL Set_Gamma_16Bit_Table(const WORD* table, BYTE Color, WORD Size, DWORD& error);

  // In place through the front (or rear) software tables: colour modes 3 and 4
  // map red, green and blue bytes through their own tables; other modes map
  // every byte through the ColorFilter's table (red for filters outside 1-3).
  void ApplyGamma(BYTE* buffer, DWORD length, bool rear, BYTE APScanMode, BYTE APColorFilter) const;

  const BYTE* softGammaTable() const { return soft_.data(); }
  BYTE* deviceGammaTable() { return device_.data(); }
  const BYTE* deviceGammaTable() const { return device_.data(); }
  size_t deviceGammaSize() const { return device_.size(); }
  GammaFormat format() const { return format_; }

  // Pad colours: front R,G,B at 0-2, rear R,G,B at 3-5.
  const std::array<BYTE, 6>& padColor() const { return pad_; }
  void SetPadColor(bool rear, const BYTE (&rgb)[3]);

 private:
  void SetOneTable(const BYTE* table, BYTE Color, const GammaJobState& job, bool& bParamChanged);
  void SetPadColors(const BYTE* table, size_t slot, const GammaJobState& job);
  void WriteDeviceChannel(size_t channel, const BYTE* values);
  BYTE* slot(size_t index) { return soft_.data() + index * kTableSize; }

  GammaFormat format_;
  std::array<BYTE, kSoftTables * kTableSize> soft_{};
  std::vector<BYTE> device_;
  std::array<BYTE, 6> pad_{};
};

}  // namespace cmddriver
