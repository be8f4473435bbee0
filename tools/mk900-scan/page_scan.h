// The scan tool's work against the command driver's C API: list the units
// it drives, or scan one page (of the flatbed, or a sheet of the feeder:
// one side, or both into two files) and stream it into a PNG file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver_library.h"
#include "scan_options.h"
#include "scan_outputs.h"

namespace scantool {

inline constexpr int kExitScanned = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

struct ScanResult {
  int exit_code = kExitFailed;
  std::string error;        // why it failed
  std::string warning;      // something the user should know about a written image
  std::string rear_output;  // the rear side's file of a duplex page through the driver
  uint32_t width = 0;
  uint32_t height = 0;
};

// A failed scan with its reason; a cancelled one.
ScanResult failure(std::string error);
ScanResult cancelled();

// Writes one line per unit the driver drives to `out`
// ("name<TAB>vendor model<TAB>serial").
ScanResult list_scanners(const DriverLibrary& driver, std::FILE* out);

// Scans the page `options` describe from the chosen scanner into `outputs`,
// opened for options.output (and its rear side's file). `cancel` is polled between reads; once set the scan is
// cancelled and nothing is written. `progress` gets the progress bar.
ScanResult scan_page(const DriverLibrary& driver, const ScanOptions& options, ScanOutputs outputs,
                     const std::atomic<bool>& cancel, std::FILE* progress);

}  // namespace scantool
