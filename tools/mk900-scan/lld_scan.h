// The scan tool's work through the low-level driver library libMK900LD.so
// (its Control and Read): list the scanners of its device list, or scan one
// flatbed page with the settings the command line asks for.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "output_file.h"
#include "page_scan.h"
#include "scan_options.h"

namespace scantool {

// Writes one line per scanner of the device list: "key<TAB>friendly
// name<TAB>interface path".
ScanResult list_lld_scanners(std::FILE* out);

// Scans the page `options` describe into `output`, opened for
// options.output. Until the scanner
// service runs, the device-present event of the scanner is created here
// when it does not exist (and set only then), and held until the process
// ends.
ScanResult scan_page_lld(const ScanOptions& options, std::unique_ptr<OutputFile> output,
                         const std::atomic<bool>& cancel, std::FILE* progress);

}  // namespace scantool
