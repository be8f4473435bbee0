#include "panel_options.h"

namespace panelhost {

const char* usage_text() {
  return "usage: mk900-panel [--device NAME] [--plugin PATH] [--screenshot DIR] [--check-texts FILE]\n"
         "Shows the configuration pages of an installed MK900 ($MK900_ROOT) as a scanning application's\n"
         "data-source window does: it opens the scanner through its in-process client and loads the\n"
         "client's configuration plug-in (libMK900QP.so), which shows the scanner's own pages and those\n"
         "of a paired sheet feeder.\n"
         "--device NAME       the scanner by instance key, friendly name or device path (default: the first)\n"
         "--plugin PATH       the configuration plug-in to load instead of the client's\n"
         "--screenshot DIR    renders the window without a display and writes one picture per tab,\n"
         "                    DIR/panel-<n>.png, then exits\n"
         "--check-texts FILE  renders the window without a display and writes each shown text of each\n"
         "                    tab and whether it fits (\"<tab>\\t<object name>\\t<1|0>\\t<text>\"), then exits\n"
         "Exit status: 0 done, 1 failed, 2 wrong arguments.\n";
}

std::optional<PanelOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
  PanelOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    std::string* text = arg == "--device" ? &options.device : nullptr;
    std::filesystem::path* path = arg == "--plugin"        ? &options.plugin
                                  : arg == "--screenshot"  ? &options.screenshot_dir
                                  : arg == "--check-texts" ? &options.check_texts
                                                           : nullptr;
    if (!text && !path) {
      error = "unknown option " + arg;
      return std::nullopt;
    }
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
  return options;
}

}  // namespace panelhost
