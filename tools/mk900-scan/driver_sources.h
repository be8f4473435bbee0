// The document sources of a scan through the command driver's C API: the
// flatbed, the front side of the sheet in the feeder, or both sides of it,
// by the IDs --source takes on that road. A duplex scan is two pages of one
// job, the front and the rear, written to two files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace scantool {

enum class DriverSource { flatbed, feeder, duplex };

// The source `ids` (the --source list) names on the driver road: exactly one
// of "Flatbed", "ADF" and "Duplex". Empty, with `error` saying what it
// takes, for anything else.
std::optional<DriverSource> driver_source(const std::vector<std::string>& ids, std::string& error);

// The scan record's ScanMethod of the source.
BYTE scan_method(DriverSource source);

// Whether the source feeds sheets (the feeder's bed bounds the area).
bool is_sheet_fed(DriverSource source);

// Where the rear side of a duplex page goes: `output` with "-rear" before
// its extension ("page.png" -> "page-rear.png").
std::filesystem::path rear_side_output(const std::filesystem::path& output);

}  // namespace scantool
