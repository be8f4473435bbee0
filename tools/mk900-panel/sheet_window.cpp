/*
 * Lends each page widget the host can find to a tab. On destruction it hides every page that still
 * exists and unparents it, so that the plug-in, and not the tab widget, destroys it.
 */
#include "sheet_window.h"

#include "sheet_host.h"

namespace panelhost {

SheetWindow::SheetWindow(const SheetHost& sheet) {
  setWindowTitle(tr("Scanner properties"));
  for (int page = 0; page < sheet.page_count(); ++page) {
    QWidget* widget = sheet.page_widget(page);
    if (!widget) continue;
    pages_.emplace_back(widget);
    addTab(widget, sheet.page_names()[page]);
  }
}

SheetWindow::~SheetWindow() {
  for (const QPointer<QWidget>& page : pages_) {
    if (!page) continue;
    page->hide();
    page->setParent(nullptr);
  }
}

void SheetWindow::closeEvent(QCloseEvent* event) {
  QTabWidget::closeEvent(event);
  emit closed();
}

}  // namespace panelhost
