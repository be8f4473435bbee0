// A scan through a unit's hardware object as the launcher runs it: the
// record from GetDefaults with the page's mode, resolution and window,
// CONFIG, then for each page START and SCAN with buffers of MaxBufferSize
// until a SCAN delivers nothing, and FINISH; while GETADFSTATUS answers
// ADF_PAGE, the next page. The module's rows (padded to 4 bytes, colour in
// blue, green, red order, line art with 0 for black) are written as a PNG
// file per page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware_modules.h"
#include "launcher_options.h"
#include "output_file.h"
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

// What a failed step's status tells the user: "scanner busy" for the busy
// status, else its name.
std::string status_text(_QLSTATUS status);

// What a failed scan tells the user: its error, else status_text.
std::string failure_text(const ScanOutcome& outcome);

// Status of a step: INITIALIZE and UNINITIALIZE on the unit's object.
_QLSTATUS initialize(Unit& unit);
_QLSTATUS uninitialize(Unit& unit);
// INITIALIZE for a page: while the unit answers busy (another program uses
// the scanner), UNINITIALIZE and INITIALIZE again, for at most
// scantool::kLauncherPageBusyWait or until a stop. The last status.
_QLSTATUS initialize_for_page(Unit& unit, const StopRequest& stop);

// Where a scan's pages go: the first page's file, opened before the scanner
// runs so that a file that cannot be written is said at once, then
// FILE-2.png and on, each opened once its page is described. `existing`
// says whether a page may replace a file of its name.
struct PageFiles {
  // The first page's file opened; nullopt with `error` saying why. With
  // `next_first`, a first page whose name another writer took before the
  // page was complete gets the free name that `next_first` answers (in the
  // same folder) instead.
  static std::optional<PageFiles> open(const std::filesystem::path& first, scantool::OutputFile::Existing existing,
                                       std::string& error, std::function<std::filesystem::path()> next_first = nullptr);

  // The first page's file: as given, or the name it took instead.
  std::shared_ptr<std::filesystem::path> first;
  scantool::OutputFile::Existing existing = scantool::OutputFile::Existing::replace;
  std::unique_ptr<scantool::OutputFile> first_output;
};

// Scans the pages `options` describe from the initialized `unit` into
// `files`. A stop ends it at the next step; a call of the unit's data
// source that waits for the scanner service's answer ends with the
// process's connections to the service (the caller's StopRequest::Forward).
ScanOutcome scan_pages(Unit& unit, const LauncherOptions& options, PageFiles files, const StopRequest& stop);

}  // namespace launcherhost
