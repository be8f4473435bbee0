// What mk900-panel writes instead of showing its window: a picture of the
// window per tab, and the texts each tab shows with whether they fit.
// Both render the window with each tab current in turn.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "host_window.h"

namespace panelhost {

// DIR/panel-<n>.png for each tab n: the window as a user sees it with that
// tab current, each reported as "<file>: <width> x <height> pixels" on
// `report`. What failed otherwise.
std::optional<std::string> write_screenshots(HostWindow& window, const std::filesystem::path& dir, std::FILE* report);
// One line per text widget shown on each tab's panel:
// "<tab>\t<object name>\t<1|0>\t<text>", 1 when the text fits (text_fit.h),
// with line breaks and tabs of the text written as "\n" and "\t". What
// failed otherwise.
std::optional<std::string> write_text_check(HostWindow& window, const std::filesystem::path& file);

}  // namespace panelhost
