// mk900-launcher watch: the launcher's side of the scanner buttons. For each
// ready unit that it can INITIALIZE (and UNINITIALIZE again), or that is
// busy then, the host creates the named events the scanner service sets: the
// unit's Configure event, and one per button and function of the module's
// EventNames (auto reset). A function event scans the unit, in a session of
// its own from INITIALIZE (which waits for a busy unit, as a scan's does)
// to UNINITIALIZE, into
// "<folder>/<unit>-<button>-<function>-<k>.png", k numbering on after the
// pages already in the folder, also past a name another writer took while
// the page was scanned; a page never replaces a file. A press that
// cannot be scanned is said. The Configure event is reported. Configure
// comes first in each wait, so that a long press, which sets it before the
// function's event, is reported first.
#pragma once

#include <vector>

#include "hardware_modules.h"
#include "launcher_options.h"
#include "stop_request.h"

namespace launcherhost {

// Watches until `options.count` scans were made (0: until stopped) or a
// stop. The exit status: 0, or 1 when the pages' folder cannot be one, no
// unit could be watched or one of the scans failed, or 130 when the stop
// came during a press's scan (also while its session opened), whose page is
// then not written.
int watch_units(std::vector<Unit>& units, const LauncherOptions& options, StopRequest& stop);

}  // namespace launcherhost
