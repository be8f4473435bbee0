/*
 * Opens the page file and, for a duplex scan through the command driver, the rear-side file as
 * well. Both are opened to replace an existing file and get `stop` so that a wait for a FIFO
 * reader can be ended; if either fails, the result is nullopt.
 */
#include "scan_outputs.h"

#include "driver_sources.h"

namespace scantool {

std::optional<ScanOutputs> open_scan_outputs(const ScanOptions& options, const std::atomic<bool>& stop,
                                             std::string& error) {
  ScanOutputs outputs;
  outputs.page = OutputFile::open(options.output, error, OutputFile::Existing::replace, &stop);
  if (!outputs.page) return std::nullopt;
  std::string source_error;  // the scan itself says what is wrong with --source
  if (options.via == ScanOptions::Via::driver && driver_source(options.sources, source_error) == DriverSource::duplex) {
    outputs.rear = OutputFile::open(rear_side_output(options.output), error, OutputFile::Existing::replace, &stop);
    if (!outputs.rear) return std::nullopt;
  }
  return outputs;
}

}  // namespace scantool
