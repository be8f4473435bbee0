// Why the tool cannot reach a scanner, in words the user can act on: every
// message names the system root the tool looked in and what to do there.
// The roads ask after a failure only, so a scan that works costs nothing
// here; each answer looks at the root as it is at that moment.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

namespace scantool {

// Why the system root cannot be used (it cannot be made, or a folder of it
// is not the user's own), naming it; nothing when it can. Called first: it
// notes whether the root had to be made, which nothing_installed() says.
std::optional<std::string> root_problem();

// That no scanner is installed in the root, and what to do: install the
// MK900 that runs there, scan the other units that run there through the
// command driver (the roads above it serve only the MK900), or start an
// emulated scanner and install it when none runs; that the root was made
// just now (a mistyped MK900_ROOT); that the user may not read the root's
// registry, or that it is damaged, and what to do.
std::string nothing_installed();

// Why the command driver lists no unit, once neither a busy scanner nor a
// device that cannot be opened explains it: the units that run in the root
// and why the driver took none of them, or how to start one when none runs;
// with a word that the root has no ASPI layer when it has none.
std::string nothing_found_by_driver();

// For the roads above the command driver: that `wanted` names a unit that
// is not an MK900 (a running unit's path or serial number, or a name of the
// driver's list) and is scanned through the driver; nothing otherwise.
std::optional<std::string> not_an_mk900(const std::string& wanted);

// Why the scanner at interface path `path` cannot be opened right now: its
// device is not connected, or its emulator turns connections away because
// it serves as many as it takes; nothing when its device opens.
std::optional<std::string> device_problem(const std::u16string& path);

// `failure` of a scan of the scanner at `path` that began, or that the
// scanner was disconnected during the scan when its device is gone now.
std::string scan_failure(const std::u16string& path, const std::string& failure);

// `failure` of the creation of the scanner service's class `hal_class`,
// with how to start the service when the class's service is installed but
// stopped.
std::string service_failure(const std::string& hal_class, const std::string& failure);

// The scanner service that serves the class `hal_class`, as it ran when a
// scan began: its name (empty when the class names none) and its process
// (0 when it did not run).
struct ServiceRun {
  std::string name;
  DWORD pid = 0;
};
ServiceRun service_run(const std::string& hal_class);

// `failure` of a scan through the service that ran as `before`: that the
// service was restarted during the scan when another process of it runs
// now, that it stopped when none runs (or it is stopping), with how to see
// when it runs again; `failure` as it stands otherwise.
std::string service_scan_failure(const ServiceRun& before, const std::string& failure);

// `failure` (the call's result `hr`) of opening the scanner at `path`
// through the scanner service's class `hal_class`: as it stands when the
// service turned the connection away (the scanner is there, and the service
// runs), else device_problem() when there is one, else service_failure().
std::string open_failure(const std::string& hal_class, const std::u16string& path, const std::string& failure,
                         HRESULT hr);

}  // namespace scantool
