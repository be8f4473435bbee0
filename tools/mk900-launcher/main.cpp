// mk900-launcher: stands in for the button launcher. It loads the launcher's
// hardware modules (libQLMK900.so) as the launcher does, lists their units,
// scans a page through IHardwareInterface into a PNG file, and scans when
// the scanner service announces a button press. See --help.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware_modules.h"
#include "launcher_options.h"
#include "pictures.h"
#include "platform/com.h"
#include "platform/wide_string.h"
#include "scanner_reach.h"
#include "stop_request.h"
#include "unit_scan.h"
#include "watch.h"

namespace {

using namespace launcherhost;

int fail(const std::string& error, int code) {
  std::fprintf(stderr, "mk900-launcher: %s\n", error.c_str());
  return code;
}

int list(std::vector<Unit>& units, std::vector<ModuleInfo>& modules, const LauncherOptions& options) {
  int number = 0;
  for (const Unit& unit : units) {
    const char* state = unit.ready ? "ready" : unit.connected ? "not started" : "not connected";
    std::printf("%d\t%s\t%s\n", ++number, platform::to_utf8(unit.name).c_str(), state);
  }
  if (options.pictures.empty()) return kExitDone;
  for (ModuleInfo& module : modules) {
    std::string error;
    if (!write_pictures(*module.object.get(), platform::to_utf8(module.short_name), options.pictures, error)) {
      return fail(error, kExitFailed);
    }
  }
  return kExitDone;
}

int scan(std::vector<Unit>& units, const LauncherOptions& options, const StopRequest& stop) {
  if (options.unit > static_cast<int>(units.size())) {
    return fail("there is no unit " + std::to_string(options.unit) + " (mk900-launcher list shows the units)",
                kExitFailed);
  }
  Unit& unit = units[static_cast<size_t>(options.unit - 1)];
  const std::string name = platform::to_utf8(unit.name);
  if (!unit.connected) return fail(name + " is not connected", kExitFailed);
  std::string error;
  std::optional<PageFiles> files = PageFiles::open(options.output, scantool::OutputFile::Existing::replace, error);
  if (!files) return fail(error, kExitFailed);
  if (const _QLSTATUS status = initialize_for_page(unit, stop); status != QLHARDWARE_STATUS_OK) {
    uninitialize(unit);
    if (stop.requested()) return fail("stopped", kExitStopped);
    return fail(name + ": INITIALIZE: " + status_text(status), kExitFailed);
  }
  std::printf("scanning %s\n", name.c_str());
  std::fflush(stdout);
  const ScanOutcome outcome = scan_pages(unit, options, std::move(*files), stop);
  // UNINITIALIZE also ends a page still under way: the module's source
  // cancels it.
  uninitialize(unit);
  if (stop.requested()) return fail("stopped", kExitStopped);
  if (!outcome.error.empty()) return fail(name + ": " + failure_text(outcome), kExitFailed);
  for (const auto& file : outcome.files) std::printf("wrote %s\n", file.string().c_str());
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = parse_arguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return fail(error + " (see --help)", kExitUsage);
  if (options->action == LauncherOptions::Action::help) {
    std::fputs(usage_text().c_str(), stdout);
    return kExitDone;
  }
  // The modules, their data sources and the scanner's client are loaded
  // from the root: only from one that is the user's own.
  if (const auto problem = scantool::root_problem()) return fail(*problem, kExitFailed);

  // The modules' classes are apartment-threaded, and START pumps this
  // thread's messages.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("cannot start COM", kExitFailed);
  int exit_code = kExitDone;
  {
    StopRequest stop;
    std::vector<Unit> units;
    std::vector<ModuleInfo> modules;
    if (!find_units(units, modules, error)) {
      exit_code = fail(error, kExitFailed);
    } else if (options->action == LauncherOptions::Action::list) {
      exit_code = list(units, modules, *options);
    } else {
      // A stop closes this process's connections to the scanner service at
      // once, as a process that ends does: a call of a unit's data source
      // that waits for the service's answer (while it opens the scanner,
      // locks it or reads a page) fails then, and the service cancels what
      // it was doing for it.
      const StopRequest::Forward forward(stop, platform::disconnect_local_servers);
      exit_code = options->action == LauncherOptions::Action::scan ? scan(units, *options, stop)
                                                                   : watch_units(units, *options, stop);
    }
  }
  CoUninitialize();
  return exit_code;
}
