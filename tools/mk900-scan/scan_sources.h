// The settings document of a scan through the in-process client: the
// flatbed's page settings from the other options, and the document sources
// the user chose, marked set among the source items of the scanner's
// supported settings (with a paired sheet feeder, the combined scanner's).
#pragma once

#include <optional>
#include <string>

#include "scan_options.h"

class MSXML6StoreSTL;

namespace scantool {

// Every source item of the supported settings loaded into `offered` with
// IsSet "true" exactly for options.sources; a chosen feeder sets the stream
// of options.mode with the page's resolution and frame, keeps its other
// current settings and states auto-feed by its current value alone (these
// changes are made in `offered`). nullopt when `offered` lists no source of
// a chosen ID (none when its text did not parse); `error` then names it and
// the IDs it offers.
std::optional<std::u16string> source_settings_document(const ScanOptions& options, MSXML6StoreSTL& offered,
                                                       std::string& error);

}  // namespace scantool
