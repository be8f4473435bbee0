// The command line of mk900-panel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace panelhost {

struct PanelOptions {
  // The scanner by key, friendly name or path; empty: the first one.
  std::string device;
  // The configuration plug-in to load; empty: the one the scanner's
  // in-process client names (the property sheet: the root's system
  // folder's libMK900QP.so).
  std::filesystem::path plugin;
  // The property sheet of a native scanner-properties dialog instead of
  // the data-source window.
  bool sheet = false;
  // The property sheet's scanner class; empty: the scanner's in-process
  // client.
  std::string hal_class;
  // Where to write one picture per tab or page; empty: none.
  std::filesystem::path screenshot_dir;
  // Where to write the shown texts and whether each fits; empty: nowhere.
  std::filesystem::path check_texts;
  bool help = false;

  // The window is only rendered for the files asked for, not shown.
  bool captures() const { return !screenshot_dir.empty() || !check_texts.empty(); }
};

// The options `args` give; nullopt with `error` for a bad command line.
std::optional<PanelOptions> parse_options(const std::vector<std::string>& args, std::string& error);
const char* usage_text();

}  // namespace panelhost
