// The files a scan writes, opened and checked before the scanner is, and
// held from then on: what happens to their paths during the scan does not
// move the image elsewhere (output_file.h).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "output_file.h"
#include "scan_options.h"

namespace scantool {

struct ScanOutputs {
  std::unique_ptr<OutputFile> page;  // options.output
  std::unique_ptr<OutputFile> rear;  // the rear side of a duplex sheet through the driver
};

// Opens the files of the scan `options` ask for; nullopt with `error`
// saying why. `stop` ends the wait for the reader of a FIFO.
std::optional<ScanOutputs> open_scan_outputs(const ScanOptions& options, const std::atomic<bool>& stop,
                                             std::string& error);

}  // namespace scantool
