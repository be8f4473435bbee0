// A scan through a unit's hardware object as the launcher runs it: the
// record from GetDefaults with the page's mode, resolution and window,
// CONFIG, then for each page START and SCAN with buffers of MaxBufferSize
// until a SCAN delivers nothing, and FINISH; while GETADFSTATUS answers
// ADF_PAGE, the next page. The module's rows (padded to 4 bytes, colour in
// blue, green, red order, line art with 0 for black) are written as a PNG
// file per page.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hardware_modules.h"
#include "launcher_options.h"
#include "stop_request.h"

namespace launcherhost {

struct ScanOutcome {
  _QLSTATUS status = QLHARDWARE_STATUS_OK;  // the failing step's status
  std::string error;                        // empty when every page was written
  std::vector<std::filesystem::path> files;
};

// The name of a launcher status ("QLHARDWARE_STATUS_NOTFOUND"), or its
// value in hex when it has none.
std::string status_name(_QLSTATUS status);

// What a failed scan tells the user: "scanner busy" for the busy status.
std::string failure_text(const ScanOutcome& outcome);

// Status of a step: INITIALIZE and UNINITIALIZE on the unit's object.
_QLSTATUS initialize(Unit& unit);
_QLSTATUS uninitialize(Unit& unit);

// Scans the pages `options` describe from the initialized `unit` into
// `first_file` (then FILE-2.png and on). A stop ends it at the next step.
ScanOutcome scan_pages(Unit& unit, const LauncherOptions& options, const std::filesystem::path& first_file,
                       const StopRequest& stop);

}  // namespace launcherhost
