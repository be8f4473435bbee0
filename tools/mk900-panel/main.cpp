// mk900-panel: the configuration pages of an installed MK900 in a window as
// a scanning application's data source shows them, or in a property sheet
// as the scanner's properties dialog shows them, or rendered to files
// without a display. See --help.
#include <unistd.h>
#include <QtCore/QEventLoop>
#include <QtCore/QSocketNotifier>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "configpanel/host_interfaces.h"
#include "data_source_host.h"
#include "display_guard.h"
#include "hal_client.h"
#include "panel_options.h"
#include "panel_translations.h"
#include "platform/com.h"
#include "sheet_host.h"
#include "sheet_window.h"
#include "window_capture.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int fail(const std::string& error, int code) {
  std::fprintf(stderr, "mk900-panel: %s\n", error.c_str());
  return code;
}

// Whether Qt has a screen to show windows on: a platform the user chose,
// or an X11 or Wayland display. Without one Qt ends the process itself.
bool display_available() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

constexpr char kScreenshotHint[] = "--screenshot FOLDER renders them to files without one";

// While the application is made: a display that is named but cannot be
// reached is said as a missing one is, instead of Qt's abort.
panelhost::DisplayGuard guard_display() {
  return panelhost::DisplayGuard(std::string("mk900-panel: no display could be reached to show the pages on; ") +
                                 kScreenshotHint);
}

// Writes the files `options` ask for of `pages`, as `prefix`-<n>.png.
int write_captures(const std::vector<panelhost::CapturedPage>& pages, const panelhost::PanelOptions& options,
                   const std::string& prefix) {
  if (!options.screenshot_dir.empty()) {
    if (std::optional<std::string> problem =
            panelhost::write_screenshots(pages, options.screenshot_dir, prefix, stdout)) {
      return fail(*problem, kExitFailed);
    }
  }
  if (!options.check_texts.empty()) {
    if (std::optional<std::string> problem = panelhost::write_text_check(pages, options.check_texts)) {
      return fail(*problem, kExitFailed);
    }
  }
  return kExitDone;
}

int run_data_source(const panelhost::PanelOptions& options, int argc, char** argv) {
  const scantool::Apartment apartment;
  if (FAILED(apartment.result()))
    return fail(scantool::call_error("joining the apartment", apartment.result()), kExitFailed);
  std::optional<QApplication> application;
  {
    const panelhost::DisplayGuard guard = guard_display();
    application.emplace(argc, argv);
  }
  panelhost::InstallPanelTranslator();
  panelhost::DataSourceHost host;
  if (std::optional<std::string> problem = host.Open(options)) return fail(*problem, kExitFailed);
  if (!options.captures()) {
    host.window().show();
    return application->exec();
  }
  return write_captures(panelhost::window_pages(host.window()), options, "panel");
}

// Shows the pages in the sheet's window and takes apply, ok (apply, then
// end) and cancel from the terminal; closing the window cancels too. The
// end of the input (a desktop's menu starts the program without one) only
// ends reading it: the window stays until the user closes it. Whether the
// last apply could not save what the user changed.
bool run_sheet_commands(panelhost::SheetHost& host) {
  panelhost::InstallPanelTranslator();
  panelhost::SheetWindow window(host);
  window.show();
  std::puts("commands: apply, ok, cancel");
  std::fflush(stdout);
  bool unsaved = false;
  QEventLoop loop;
  QObject::connect(&window, &panelhost::SheetWindow::closed, &loop, &QEventLoop::quit);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string command;
    if (!std::getline(std::cin, command)) {
      input.setEnabled(false);
      std::puts("the input ended: the window stays until it is closed");
      std::fflush(stdout);
    } else if (command == "cancel") {
      loop.quit();
    } else if (command == "ok") {
      // Applied while the pages show, as a sheet's OK applies before it
      // closes.
      unsaved = !host.Apply();
      loop.quit();
    } else if (command == "apply") {
      unsaved = !host.Apply();
    } else {
      std::printf("unknown command %s (apply, ok, cancel)\n", command.c_str());
      std::fflush(stdout);
    }
  });
  loop.exec();
  return unsaved;
}

int run_sheet(const panelhost::PanelOptions& options) {
  panelhost::SheetHost host;
  std::optional<std::string> problem;
  {
    // The plug-in makes the application with its first page.
    const panelhost::DisplayGuard guard = guard_display();
    problem = host.Open(options);
  }
  if (problem) return fail(*problem, kExitFailed);
  std::vector<panelhost::CapturedPage> pages;
  for (int page = 0; page < host.page_count(); ++page) {
    QWidget* widget = host.page_widget(page);
    if (!host.page_made(page) || !widget) {
      return fail("the plug-in made no page " + std::to_string(page) + " (is the scanner connected?)", kExitFailed);
    }
    pages.push_back({[widget] { widget->show(); }, widget, widget, {}, host.page_names()[page]});
  }
  if (options.captures()) {
    const int code = write_captures(pages, options, "page");
    host.Cancel();
    return code;
  }
  const bool unsaved = run_sheet_commands(host);
  // The window gave the pages back: they go now, applied or not.
  host.Cancel();
  return unsaved ? fail("the settings could not be saved", kExitFailed) : kExitDone;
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
  if (options->captures()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Pictures of the pages: they make no folders for the user.
    setenv(kZelRenderOnlyVariable, "1", 1);
  } else if (!display_available()) {
    return fail(
        std::string("no display to show the pages on (DISPLAY and WAYLAND_DISPLAY are not set); ") + kScreenshotHint,
        kExitFailed);
  }
  if (!options->sheet) return run_data_source(*options, argc, argv);

  // A native host: the multithreaded apartment, and no marshalling of
  // IQRMHAL of its own; the plug-in makes the Qt application.
  if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(hr)) {
    return fail(scantool::call_error("joining the apartment", hr), kExitFailed);
  }
  const int code = run_sheet(*options);
  CoUninitialize();
  return code;
}
