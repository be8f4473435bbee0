#include "window_capture.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPixmap>
#include <fstream>
#include <functional>
#include <system_error>

#include "text_fit.h"

namespace panelhost {

namespace {

// Shows each tab of the window in turn and calls `visit` with its index
// and panel; stops at the first visit that answers an error.
std::optional<std::string> ForEachTab(HostWindow& window,
                                      const std::function<std::optional<std::string>(int, QWidget&)>& visit) {
  window.show();
  for (int tab = 0; tab < window.tabs().count(); ++tab) {
    window.tabs().setCurrentIndex(tab);
    QCoreApplication::processEvents();
    if (std::optional<std::string> problem = visit(tab, *window.tabs().widget(tab))) return problem;
  }
  return std::nullopt;
}

QString Escaped(QString text) { return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t"); }

}  // namespace

std::optional<std::string> write_screenshots(HostWindow& window, const std::filesystem::path& dir, std::FILE* report) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot make " + dir.string() + ": " + ec.message();
  return ForEachTab(window, [&](int tab, QWidget&) -> std::optional<std::string> {
    const std::filesystem::path file = dir / ("panel-" + std::to_string(tab) + ".png");
    const QPixmap picture = window.grab();
    if (!picture.save(QString::fromStdString(file.string()), "PNG")) return "cannot write " + file.string();
    std::fprintf(report, "%s: %d x %d pixels\n", file.c_str(), picture.width(), picture.height());
    return std::nullopt;
  });
}

std::optional<std::string> write_text_check(HostWindow& window, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot write " + file.string();
  std::optional<std::string> problem = ForEachTab(window, [&](int tab, QWidget& panel) -> std::optional<std::string> {
    for (const QWidget* widget : panel.findChildren<QWidget*>()) {
      const std::optional<QString> text = shown_text(*widget);
      if (!text || !widget->isVisible()) continue;
      out << tab << '\t' << widget->objectName().toStdString() << '\t' << (text_fits(*widget, panel) ? 1 : 0) << '\t'
          << Escaped(*text).toStdString() << '\n';
    }
    return std::nullopt;
  });
  if (!problem && !out.flush()) problem = "cannot write " + file.string();
  return problem;
}

}  // namespace panelhost
