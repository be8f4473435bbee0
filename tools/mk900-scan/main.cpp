// mk900-scan: scans one page from an MK900 through the scanner's in-process
// client and the scanner service (or the service directly, the low-level
// driver library, or the command driver's C API, which also drives the
// units of the other device families) and writes it as a PNG file; or lists
// the scanners. See --help.
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cancel_forwarder.h"
#include "driver_library.h"
#include "inproc_scan.h"
#include "lld_scan.h"
#include "output_path.h"
#include "page_scan.h"
#include "platform/com.h"
#include "scan_options.h"
#include "scan_outputs.h"
#include "scanner_reach.h"
#include "service_scan.h"

namespace {

std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { g_cancel.store(true); }

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A write to a pipe or FIFO whose reader went away fails (and says so)
// instead of ending the process. Blocked before any thread starts, so that
// every thread has it blocked; a program the tool starts (the scanner
// service) gets the default back, as ignoring it would not.
void block_broken_pipe_signal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

int fail(const std::string& error, int code) {
  std::fprintf(stderr, "mk900-scan: %s\n", error.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace scantool;
  block_broken_pipe_signal();
  std::string error;
  const auto options = parse_arguments(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return fail(error + " (see --help)", kExitUsage);
  if (options->action == ScanOptions::Action::help) {
    std::fputs(usage_text().c_str(), stdout);
    return kExitScanned;
  }

  if (auto problem = root_problem()) return fail(*problem, kExitFailed);
  const ScanOptions::Via via = options->via;
  std::optional<DriverLibrary> driver;
  if (via == ScanOptions::Via::driver) {
    driver = DriverLibrary::load(DriverLibrary::default_folders(), error);
    if (!driver) return fail(error, kExitFailed);
  }

  if (options->action == ScanOptions::Action::list) {
    const ScanResult listed = via == ScanOptions::Via::inproc    ? list_inproc_scanners(stdout)
                              : via == ScanOptions::Via::service ? list_service_scanners(stdout)
                              : via == ScanOptions::Via::lld     ? list_lld_scanners(stdout)
                                                                 : list_scanners(*driver, stdout);
    return listed.exit_code == kExitScanned ? kExitScanned : fail(listed.error, listed.exit_code);
  }

  install_stop_handlers();
  // The files are checked and held before the scanner is opened: a file
  // that cannot be written fails before the scanner runs, and no one can
  // move the page elsewhere meanwhile.
  std::optional<ScanOutputs> outputs = open_scan_outputs(*options, g_cancel, error);
  if (!outputs) return g_cancel.load() ? fail(cancelled().error, kExitCancelled) : fail(error, kExitFailed);
  ScanResult result;
  if (via == ScanOptions::Via::inproc || via == ScanOptions::Via::service) {
    // A stop ends the wait for the scanner service's answer at once: the
    // connections close, and the service, seeing its client leave, cancels
    // the client's work there.
    const CancelForwarder forwarder(g_cancel, platform::disconnect_local_servers);
    result = via == ScanOptions::Via::inproc ? scan_page_inproc(*options, std::move(outputs->page), g_cancel, stderr)
                                             : scan_page_service(*options, std::move(outputs->page), g_cancel, stderr);
  } else {
    result = via == ScanOptions::Via::lld ? scan_page_lld(*options, std::move(outputs->page), g_cancel, stderr)
                                          : scan_page(*driver, *options, std::move(*outputs), g_cancel, stderr);
  }
  // Whatever a stop made the scan fail with, it was cancelled.
  if (result.exit_code != kExitScanned && g_cancel.load()) result = cancelled();
  if (result.exit_code != kExitScanned) return fail(result.error, result.exit_code);
  if (!result.warning.empty()) std::fprintf(stderr, "mk900-scan: %s\n", result.warning.c_str());
  // With the page on standard output the summary goes beside the messages.
  std::FILE* summary = is_standard_output(options->output) ? stderr : stdout;
  std::fprintf(summary, "%s: %u x %u pixels, %s, %u dpi\n", options->output.c_str(), result.width, result.height,
               mode_name(options->mode), static_cast<unsigned>(options->resolution));
  if (!result.rear_output.empty()) {
    std::fprintf(summary, "%s: the rear side, %u x %u pixels\n", result.rear_output.c_str(), result.width,
                 result.height);
  }
  return kExitScanned;
}
