// The settings document of a scan through the in-process client: the
// flatbed's page settings from the other options, and the document sources
// the user chose, marked set among the source items of the scanner's
// supported settings (with a paired sheet feeder, the combined scanner's).
#pragma once

#include <optional>
#include <string>

#include "scan_options.h"

namespace scantool {

// Every source item of `supported` with IsSet "true" exactly for
// options.sources; a chosen feeder sets the stream of options.mode with the
// page's resolution and frame, keeps its other current settings and states
// auto-feed by its current value alone. nullopt when `supported` lists no
// source of a chosen ID; `error` then names it and the IDs it offers.
std::optional<std::u16string> source_settings_document(const ScanOptions& options, const std::u16string& supported,
                                                       std::string& error);

}  // namespace scantool
