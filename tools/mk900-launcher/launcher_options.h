// Command line of mk900-launcher: what to do (list the units, scan a page,
// watch the buttons) and the page to scan. Parsing only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "page_scan.h"
#include "scan_options.h"

namespace launcherhost {

// The exit codes of the scan tool.
inline constexpr int kExitDone = scantool::kExitScanned;
using scantool::kExitFailed;
using scantool::kExitUsage;
inline constexpr int kExitStopped = scantool::kExitCancelled;

struct LauncherOptions {
  enum class Action { list, scan, watch, help };
  Action action = Action::help;
  // list: where the module's pictures go; empty for none.
  std::filesystem::path pictures;
  // scan: the unit's number as list shows it, from 1.
  int unit = 1;
  scantool::ScanMode mode = scantool::ScanMode::colour;
  int resolution = 300;
  scantool::Area area = scantool::kAreaA4;
  // scan: the option string CONFIG gets; empty for none.
  std::string config_text;
  // scan: the first page's file, FILE-2.png and so on for further pages;
  // watch: the folder of the pages.
  std::filesystem::path output;
  // watch: scans before it ends; 0 runs until stopped.
  int count = 0;
};

// Parses the arguments (without the program name); empty with `error`
// saying what is wrong.
std::optional<LauncherOptions> parse_arguments(const std::vector<std::string>& args, std::string& error);

// The --help text.
std::string usage_text();

}  // namespace launcherhost
