// The scan plan: how the device scans an application's parameter record and
// what the host does to make up the difference (scaling, a wider device line
// cut back by the read, the YCbCr and JPEG switches, line limits, pages and
// batch scanning). PlanScan is a pure function of the record and what the
// driver knows of the device; the scanner's Set_Scan_Parameter runs the
// device checks (lamp, paper, accessories), plans, and applies the plan to
// its conversion configuration, which the job's stages and reads take when
// the job's first page starts.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "cmddriver/inquiry_data.h"
#include "cmddriver/machine_configuration.h"
#include "cmddriver/records.h"
#include "cmddriver/scan_modes.h"
#include "platform/types.h"

namespace cmddriver {

// The scaling record: device samples per application sample (rates, also
// × 1024), the pixel and line counts and bytes per line of both records,
// the channels, and a scaled page's progress per side (0 front, 1 rear):
// the device lines consumed and the application lines written.
struct ScaleVar {
  double dXRate = 0;
  double dYRate = 0;
  LONG lXRate = 0;
  LONG lYRate = 0;
  DWORD dwSrcPix = 0;
  DWORD dwSrcLine = 0;
  DWORD dwDesPix = 0;
  DWORD dwDesLine = 0;  // 0xFFFFFFFF in continuous scans
  DWORD dwSrcBytesPerLine = 0;
  DWORD dwDesBytesPerLine = 0;
  DWORD dwChannels = 0;
  DWORD dwSrcLineDone[2] = {};
  DWORD dwCurDesLine[2] = {};
};

// Padding of one application scan mode: the device scans a wider line and
// the read cuts it back to dwAPPixelNum pixels. The JPEG modes are never
// padded.
struct PaddedWidth {
  BYTE bPadded = 0;
  DWORD dwAPPixelNum = 0;
};
// Application scan modes with a padding entry (0 to 11).
inline constexpr size_t kApScanModes = kScanModeJpegGray + 1;

// What a plan is made from. The inquiry is read when the plan is made: a
// device family may change its bits after the common initialisation.
struct ScanPlanInput {
  ScanParam request{};   // the application's record as given
  ScanParam previous{};  // the application record the last accepted call kept
  InquiryData inquiry{};
  MachineQuirks quirks{};
  PixelBounds bounds{};
  DWORD minResolution = 75;  // the driver-wide minimum device resolution
  bool mk900 = false;        // the selected device is the MK900
  bool ycc = false;          // the YCbCr transfer the speed mode asked for (bYCC as it stands)
  WORD pixelBound = 0;       // the bound the last call left: a mode without a bound of its own keeps it
  bool batchScan = false;    // the batch switch as the last call left it
};

// A plan. Its fields are filled step by step; a refusal stops at its step
// with `error` set and leaves the later fields as they were. A record that
// fails the checks (`accepted` false) changes nothing; one refused later
// (a scale it cannot work with, no memory) has changed the conversion
// configuration as far as the plan got, and the scanner keeps that much.
struct ScanPlan {
  DWORD error = 0;            // 0, or the gErrorCode of the refusal
  bool accepted = false;      // the record passed the checks: the conversion configuration starts afresh
  bool imageChanged = false;  // a field that makes a new image differs from the previous record
  ScanParam ap{};             // the application record (YCbCr output: 12 bits per pixel)
  ScanParam fw{};             // the device record
  WORD pixelBound = 0;        // the device mode's pixel bound
  bool ycc = false;
  bool yccOutput = false;
  bool jpegColor = false;
  bool scanCmdFlag = false;
  bool continuousScan = false;
  bool scaled = false;
  bool resize = false;
  bool hostDropout = false;
  bool hostLineart = false;
  bool hostHalftone = false;
  std::optional<ScaleVar> scale;      // set when the host scales (the record is made anew)
  std::optional<PaddedWidth> padded;  // the entry of the application's mode, when written
  std::vector<BYTE> resizeLines[2];   // the resampler's saved lines per side, zeroed
  // Set only when the plan is complete (error 0).
  WORD savedLineNum = 0;  // the device record's line count and length before the page rules
  WORD savedLength = 0;
  bool threePassDuplex = false;
  bool batchScan = false;
};

ScanPlan PlanScan(const ScanPlanInput& input);

// Whether a field that makes a new image (bits, filter, inversion, window,
// method, mode, resolutions, tone settings) differs between two records.
bool ImageChanges(const ScanParam& a, const ScanParam& b);

}  // namespace cmddriver
