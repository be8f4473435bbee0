// Why an installed scanner does not offer a page, asked after the fact by a
// program that drove it through another road (the launcher, whose module
// only answers with a status): the scanner's supported settings, read
// through its in-process client, checked as the scan tool checks them
// before it scans (offer_problem).
#pragma once

#include <optional>
#include <string>

#include "scan_options.h"

namespace scantool {

// The reason the installed scanner `wanted` (a name as --device takes it)
// does not offer the page of `options`, in offer_problem's words; nothing
// when it offers the page or its settings cannot be read now (a busy
// scanner is not waited for). Runs on a thread of its own in the
// multithreaded apartment, so that a caller in any apartment may ask.
std::optional<std::string> offer_reason(const std::string& wanted, const ScanOptions& options);

}  // namespace scantool
