/*
 * Turns the command-line words into LauncherOptions. The first word picks the action, and every
 * later word is read as an option followed by its value. Each option is accepted only for the
 * actions it belongs to, and small parsers check numbers against a range and map mode and area
 * words to the scan tool's values. Any failure returns empty with `error` set. A help word as the
 * command or in an option's place returns options whose action is help.
 */
#include "launcher_options.h"

#include <charconv>

namespace launcherhost {
namespace {

// Accepts only a whole decimal string inside [low, high]. For example, "300" with 50..1200 gives
// 300, while "300dpi" fails because from_chars stops before the end. "40" fails the range, and an
// empty string or a number beyond int also fails.
std::optional<int> number_of(const std::string& text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Only these exact lower-case words match; "Grey" or "gray" give no mode.
std::optional<scantool::ScanMode> mode_of(const std::string& text) {
  if (text == "lineart") return scantool::ScanMode::lineart;
  if (text == "grey") return scantool::ScanMode::grey;
  if (text == "colour") return scantool::ScanMode::colour;
  return std::nullopt;
}

std::optional<scantool::Area> area_of(const std::string& text) {
  if (text == "a4") return scantool::kAreaA4;
  if (text == "letter") return scantool::kAreaLetter;
  return std::nullopt;
}

}  // namespace

// Repeated options are allowed, and the later value replaces the earlier one.
std::optional<LauncherOptions> parse_arguments(const std::vector<std::string>& args, std::string& error) {
  LauncherOptions options;
  if (args.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& command = args.front();
  // The options still hold their default action, help, so main prints the usage text and exits
  // with done.
  if (command == "--help" || command == "-h") return options;
  if (command == "list") {
    options.action = LauncherOptions::Action::list;
  } else if (command == "scan") {
    options.action = LauncherOptions::Action::scan;
  } else if (command == "watch") {
    options.action = LauncherOptions::Action::watch;
    // watch writes into the current folder unless --output replaces it; scan has no default and is
    // checked after the loop.
    options.output = ".";
  } else {
    error = "unknown command '" + command + "'";
    return std::nullopt;
  }
  const bool list = options.action == LauncherOptions::Action::list;
  const bool scan = options.action == LauncherOptions::Action::scan;
  const bool watch = options.action == LauncherOptions::Action::watch;
  bool output_given = false;
  // Every option takes exactly one value, so each pass consumes two words. A last word with
  // nothing after it cannot be told apart from an unknown option, hence the joint message.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Help is only seen in an option's place. In "--unit --help", for instance, "--help" is taken
    // as the unit's value and fails as a number.
    if (option == "--help" || option == "-h") {
      options.action = LauncherOptions::Action::help;
      return options;
    }
    if (i + 1 >= args.size()) {
      error = "unknown option '" + option + "' or a value missing after it";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    // Records the error naming both the value and the option, and returns std::nullopt so each
    // branch can return it straight.
    const auto bad_value = [&] {
      error = "bad value '" + value + "' for " + option;
      return std::nullopt;
    };
    // An option given to the wrong action, such as --count with scan, reaches the final else and
    // is reported as unknown.
    if (list && option == "--pictures") {
      options.pictures = value;
    } else if (scan && option == "--unit") {
      const auto unit = number_of(value, 1, 9999);
      if (!unit) return bad_value();
      options.unit = *unit;
    } else if (watch && option == "--count") {
      const auto count = number_of(value, 0, 1000000);
      if (!count) return bad_value();
      options.count = *count;
    } else if ((scan || watch) && option == "--mode") {
      const auto mode = mode_of(value);
      if (!mode) return bad_value();
      options.mode = *mode;
    } else if ((scan || watch) && option == "--resolution") {
      const auto resolution = number_of(value, 50, 1200);
      if (!resolution) return bad_value();
      options.resolution = *resolution;
    } else if ((scan || watch) && option == "--area") {
      const auto area = area_of(value);
      if (!area) return bad_value();
      options.area = *area;
    } else if ((scan || watch) && option == "--options") {
      options.config_text = value;
    } else if ((scan || watch) && option == "--output") {
      // An empty value would name no file or folder.
      if (value.empty()) return bad_value();
      options.output = value;
      output_given = true;
    } else {
      error = "unknown option '" + option + "'";
      return std::nullopt;
    }
  }
  // Only scan needs an output; for watch, "." was set above.
  if (scan && !output_given) {
    error = "scan needs --output FILE.png";
    return std::nullopt;
  }
  return options;
}

std::string usage_text() {
  return R"(Usage: mk900-launcher COMMAND [OPTIONS]

Does what the button launcher does with the installed hardware modules
(libQLMK900.so): lists their units, scans a page, and scans when a
scanner's button is pressed.

Commands:
  list [--pictures DIR]
      One line per unit: its number, its name, and "ready", "not started"
      or "not connected" (installed, but not plugged in). With --pictures,
      writes the module's three pictures as PNG files into DIR.
  scan [--unit N] [SCAN OPTIONS] --output FILE.png
      Scans unit N (default 1) into FILE.png; further pages of a feeder go
      into FILE-2.png and so on.
  watch [--count N] [--output DIR] [SCAN OPTIONS]
      Waits for the button events of every ready unit and scans each press
      into DIR/<unit>-<button>-F<n>-<k>.png (DIR, a folder, defaults to the
      current one; k numbers on past every page there). Ends after N scans
      (default: when stopped with Ctrl-C or SIGTERM; a stop during a scan
      does not write its page and exits with 130).

Scan options:
  --mode lineart|grey|colour   (default colour)
  --resolution DPI             (default 300)
  --area a4|letter             (default a4)
  --options TEXT               the option string the module gets at CONFIG

Exit status: 0 done, 1 failed, 2 bad arguments, 130 stopped by Ctrl-C
or SIGTERM during a scan.
)";
}

}  // namespace launcherhost
