// What mk900-panel writes instead of showing its pages: a picture per page,
// and the texts each page shows with whether they fit. Both show the pages
// in turn: the data-source window with each tab current, the property
// sheet's pages one by one. Each file is written as the scan tool writes
// its page (output_file.h): in the folder checked when it is opened, never
// through a link another user planted, and in place only once whole.
#pragma once

#include <QtWidgets/QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_window.h"

namespace panelhost {

// One page as a user sees it.
struct CapturedPage {
  // Makes the page the one shown.
  std::function<void()> show;
  // What the picture shows: the page with whatever frames it.
  QWidget* picture = nullptr;
  // What holds the page's texts.
  QWidget* panel = nullptr;
  // Text widgets of the frame around the page, in the picture.
  std::vector<QWidget*> frame;
  // The name of the tab or page.
  QString title;
};

// The data-source window's tabs.
std::vector<CapturedPage> window_pages(HostWindow& window);

// DIR/<prefix>-<n>.png for each page n, each reported as
// "<file>: <width> x <height> pixels" on `report`; DIR is made first as
// make_output_folder() makes it (output_file.h). What failed otherwise.
std::optional<std::string> write_screenshots(const std::vector<CapturedPage>& pages, const std::filesystem::path& dir,
                                             const std::string& prefix, std::FILE* report);
// One line per text widget shown on each page n and its frame,
// "<n>\t<object name>\t<1|0>\t<text>", 1 when the text fits (text_fit.h),
// with line breaks and tabs of the text written as "\n" and "\t", after a
// line "<n>\ttitle\t1\t<name of the page>". What failed otherwise.
std::optional<std::string> write_text_check(const std::vector<CapturedPage>& pages, const std::filesystem::path& file);

}  // namespace panelhost
