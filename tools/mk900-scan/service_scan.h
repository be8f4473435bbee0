// The scan tool's work through the scanner service, as the in-process
// client does it: the service's scanner object (the class the instance key
// names in HAL_CLSID, out of process), the tool's own ring of raster blocks
// and metadata buffer, and Read up to the end of the page.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "installed_scanners.h"
#include "output_file.h"
#include "page_scan.h"
#include "scan_options.h"
#include "scanner_reach.h"

namespace scantool {

// Writes one line per installed scanner of the device class: "key<TAB>
// friendly name<TAB>interface path".
ScanResult list_service_scanners(std::FILE* out);

// Scans the page `options` describe into `output`, opened for
// options.output. A set `cancel`
// is seen between Reads (each one ends at the latest when the ring is
// full): the service is told to cancel, and nothing is written.
ScanResult scan_page_service(const ScanOptions& options, std::unique_ptr<OutputFile> output,
                             const std::atomic<bool>& cancel, std::FILE* progress);

// Runs `scan` on the installed scanner `options.device` names (the first
// when empty), whose scanner service serves it on the roads above the
// driver: a failure says too that the service stopped, or was restarted,
// during the scan. `scan` gets the service as it ran when the scan began,
// and calls served_by() once the scanner is opened.
ScanResult scan_served_scanner(const ScanOptions& options,
                               const std::function<ScanResult(const InstalledScanner&, ServiceRun&)>& scan);

// After the open of `scanner` through its service: the service that serves
// the scan, in `run`, when the scan began without it (the open started it).
void served_by(const InstalledScanner& scanner, ServiceRun& run);

}  // namespace scantool
