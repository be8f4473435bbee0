// The scan tool's work through the scanner's in-process client, which talks
// to the scanner service: the tool is the client's pipeline host.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>

#include "output_file.h"
#include "page_scan.h"
#include "scan_options.h"

namespace scantool {

// Writes one line per installed scanner of the device class: "key<TAB>
// friendly name<TAB>service: registered|not registered<TAB>in-process
// client: registered|not registered".
ScanResult list_inproc_scanners(std::FILE* out);

// Scans the page `options` describe into `output`, opened for
// options.output. A set `cancel` is
// seen by the client after each of its Reads: it cancels the page, and
// nothing is written.
ScanResult scan_page_inproc(const ScanOptions& options, std::unique_ptr<OutputFile> output,
                            const std::atomic<bool>& cancel, std::FILE* progress);

}  // namespace scantool
