#include "window_capture.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtGui/QPixmap>
#include <QtWidgets/QLayout>
#include <sstream>

#include "output_file.h"
#include "text_fit.h"

namespace panelhost {

namespace {

// Shows each page in turn and calls `visit` with its index; stops at the
// first visit that answers an error.
std::optional<std::string> ForEachPage(
    const std::vector<CapturedPage>& pages,
    const std::function<std::optional<std::string>(int, const CapturedPage&)>& visit) {
  for (size_t index = 0; index < pages.size(); ++index) {
    pages[index].show();
    QCoreApplication::processEvents();
    if (std::optional<std::string> problem = visit(static_cast<int>(index), pages[index])) return problem;
  }
  return std::nullopt;
}

QString Escaped(QString text) { return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t"); }

// Writes `bytes` to `file` as the scan tool writes its page: through the
// folder checked at the open, never through a link another user planted,
// and in place only once whole. What failed otherwise.
std::optional<std::string> WriteWhole(const std::filesystem::path& file, const void* bytes, size_t size) {
  std::string error;
  const std::unique_ptr<scantool::OutputFile> output = scantool::OutputFile::open(file, error);
  if (!output) return error;
  if (!output->write(bytes, size)) return output->failure();
  if (!output->finish(error)) return error;
  return std::nullopt;
}

}  // namespace

std::vector<CapturedPage> window_pages(HostWindow& window) {
  std::vector<CapturedPage> pages;
  for (int tab = 0; tab < window.tabs().count(); ++tab) {
    pages.push_back({[&window, tab] {
                       // The window's minimum size is set before it is made:
                       // the offscreen platform cannot take a later change
                       // and warns about it.
                       window.layout()->activate();
                       window.show();
                       window.tabs().setCurrentIndex(tab);
                     },
                     &window,
                     window.tabs().widget(tab),
                     {window.findChild<QWidget*>(kRefreshName)},
                     window.tabs().tabText(tab)});
  }
  return pages;
}

std::optional<std::string> write_screenshots(const std::vector<CapturedPage>& pages, const std::filesystem::path& dir,
                                             const std::string& prefix, std::FILE* report) {
  if (std::string error; !scantool::make_output_folder(dir, error)) return "cannot make " + dir.string() + ": " + error;
  return ForEachPage(pages, [&](int index, const CapturedPage& page) -> std::optional<std::string> {
    const std::filesystem::path file = dir / (prefix + "-" + std::to_string(index) + ".png");
    const QPixmap picture = page.picture->grab();
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
      return "cannot make the picture of " + file.string();
    }
    if (std::optional<std::string> problem = WriteWhole(file, png.constData(), static_cast<size_t>(png.size()))) {
      return problem;
    }
    std::fprintf(report, "%s: %d x %d pixels\n", file.c_str(), picture.width(), picture.height());
    return std::nullopt;
  });
}

std::optional<std::string> write_text_check(const std::vector<CapturedPage>& pages, const std::filesystem::path& file) {
  std::ostringstream out;
  std::optional<std::string> problem =
      ForEachPage(pages, [&](int index, const CapturedPage& page) -> std::optional<std::string> {
        out << index << "\ttitle\t1\t" << Escaped(page.title).toStdString() << '\n';
        const auto write = [&](const QWidget& widget, const QWidget& holder) {
          const std::optional<QString> text = shown_text(widget);
          if (!text || !widget.isVisible()) return;
          out << index << '\t' << widget.objectName().toStdString() << '\t' << (text_fits(widget, holder) ? 1 : 0)
              << '\t' << Escaped(*text).toStdString() << '\n';
        };
        for (const QWidget* widget : page.panel->findChildren<QWidget*>()) write(*widget, *page.panel);
        for (const QWidget* widget : page.frame) write(*widget, *page.picture);
        return std::nullopt;
      });
  if (problem) return problem;
  const std::string text = out.str();
  return WriteWhole(file, text.data(), text.size());
}

}  // namespace panelhost
