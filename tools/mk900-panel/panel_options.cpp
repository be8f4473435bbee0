/*
 * Parses mk900-panel's arguments into PanelOptions and gives the usage text. --help and --sheet
 * are set where they appear; every other known option takes the next word as its value, and a
 * repeated option keeps its last value. After the whole line is read, --hal-class is refused
 * unless --sheet was given too.
 */
#include "panel_options.h"

namespace panelhost {

const char* usage_text() {
  return "usage: mk900-panel [--sheet [--hal-class CLSID]] [--device NAME] [--plugin PATH] [--screenshot DIR]\n"
         "                   [--check-texts FILE]\n"
         "Shows the configuration pages of an installed MK900 ($MK900_ROOT) as a scanning application's\n"
         "data-source window does: it opens the scanner through its in-process client and loads the\n"
         "client's configuration plug-in (libMK900QP.so), which shows the scanner's own pages and those\n"
         "of a paired sheet feeder.\n"
         "--sheet             shows the pages as the scanner's properties dialog does instead: the plug-in's\n"
         "                    property-sheet pages in a native sheet, one window with a tab per page; the\n"
         "                    terminal takes apply, ok and cancel\n"
         "--hal-class CLSID   the scanner class the sheet gives its pages (default: the in-process client's)\n"
         "--device NAME       the scanner by instance key, friendly name or device path (default: the first)\n"
         "--plugin PATH       the configuration plug-in to load instead of the client's\n"
         "--screenshot DIR    renders the window without a display and writes one picture per tab,\n"
         "                    DIR/panel-<n>.png (the sheet: one per page, DIR/page-<n>.png), then exits\n"
         "--check-texts FILE  renders the window without a display and writes each shown text of each\n"
         "                    tab or page and whether it fits (\"<n>\\t<object name>\\t<1|0>\\t<text>\"; the\n"
         "                    tab's or page's name as object \"title\"), then exits\n"
         "Exit status: 0 done, 1 failed (also: the sheet could not save a change), 2 wrong arguments.\n";
}

// --help does not stop the parse: an unknown option after it still fails, and main looks at help
// only once parsing succeeded.
std::optional<PanelOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
  PanelOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--sheet") {
      options.sheet = true;
      continue;
    }
    // A valued option points into a string field or a path field; when neither pointer is set, the
    // word is not an option this parser knows.
    std::string* text = arg == "--device" ? &options.device : arg == "--hal-class" ? &options.hal_class : nullptr;
    std::filesystem::path* path = arg == "--plugin"        ? &options.plugin
                                  : arg == "--screenshot"  ? &options.screenshot_dir
                                  : arg == "--check-texts" ? &options.check_texts
                                                           : nullptr;
    if (!text && !path) {
      error = "unknown option " + arg;
      return std::nullopt;
    }
    // Only a missing or empty next word is refused: "--device --sheet" makes "--sheet" the device
    // name, and the --sheet flag stays unset.
    if (i + 1 == args.size() || args[i + 1].empty()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    if (text) {
      *text = args[++i];
    } else {
      *path = args[++i];
    }
  }
  // Checked after the loop, so the order of --hal-class and --sheet on the line does not matter.
  if (!options.hal_class.empty() && !options.sheet) {
    error = "--hal-class needs --sheet";
    return std::nullopt;
  }
  return options;
}

}  // namespace panelhost
