// The property sheet on a display: the pages the plug-in made in one
// window, one at a time behind their tabs, as a native sheet shows them.
// The pages are lent to the window: it gives them back (top-level and
// hidden, as the plug-in made them) when it goes, which must be before the
// plug-in destroys them, since the plug-in's application goes with its
// last page.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QTabWidget>
#include <vector>

namespace panelhost {

class SheetHost;

class SheetWindow : public QTabWidget {
  Q_OBJECT

 public:
  // A tab for each page `sheet` made, named as the plug-in named it.
  explicit SheetWindow(const SheetHost& sheet);
  ~SheetWindow() override;

 signals:
  // The user closed the window.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::vector<QPointer<QWidget>> pages_;
};

}  // namespace panelhost
