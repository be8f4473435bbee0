// mk900-panel: the configuration pages of an installed MK900 in a window as
// a scanning application's data source shows them, or rendered to files
// without a display. See --help.
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_source_host.h"
#include "hal_client.h"
#include "panel_options.h"
#include "window_capture.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int fail(const std::string& error, int code) {
  std::fprintf(stderr, "mk900-panel: %s\n", error.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<panelhost::PanelOptions> options =
      panelhost::parse_options(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) return fail(error + " (see --help)", kExitUsage);
  if (options->help) {
    std::fputs(panelhost::usage_text(), stdout);
    return kExitDone;
  }
  // Files only: no display is needed.
  if (options->captures()) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  const scantool::Apartment apartment;
  if (FAILED(apartment.result()))
    return fail(scantool::call_error("joining the apartment", apartment.result()), kExitFailed);
  QApplication application(argc, argv);
  panelhost::DataSourceHost host;
  if (std::optional<std::string> problem = host.Open(*options)) return fail(*problem, kExitFailed);
  if (!options->captures()) {
    host.window().show();
    return application.exec();
  }
  if (!options->screenshot_dir.empty()) {
    if (std::optional<std::string> problem =
            panelhost::write_screenshots(host.window(), options->screenshot_dir, stdout)) {
      return fail(*problem, kExitFailed);
    }
  }
  if (!options->check_texts.empty()) {
    if (std::optional<std::string> problem = panelhost::write_text_check(host.window(), options->check_texts)) {
      return fail(*problem, kExitFailed);
    }
  }
  return kExitDone;
}
