/*
 * Builds the data-source window: a fixed toolbar whose Refresh action emits refreshRequested,
 * above a column holding the header frame (the product label stretching beside the picture) and
 * the tab widget, which takes the remaining height. SetHeader restyles the header from the
 * module's sheet and font. Each of the four module slots goes through Record, which appends a
 * SlotCall and prints one line to standard output.
 */
#include "host_window.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QFrame>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <cstdio>

namespace panelhost {

namespace {

// The header frame's object name, which SetHeader uses as the selector when the module's sheet is
// a bare rule block.
constexpr char kHeaderName[] = "header";
constexpr int kPictureHeight = 48;
constexpr int kProductPointSize = 14;

}  // namespace

HostWindow::HostWindow() : header_(new QFrame), picture_(new QLabel), product_(new QLabel), tabs_(new QTabWidget) {
  setObjectName(kHostWindowName);
  setWindowTitle(tr("MK900 data source"));
  QToolBar* tools = addToolBar(tr("Scanner"));
  tools->setMovable(false);
  QAction* refresh = tools->addAction(tr("Refresh"), this, &HostWindow::refreshRequested);
  // The button gets an object name so that it can be found by name, as kRefreshName in the header
  // offers.
  tools->widgetForAction(refresh)->setObjectName(kRefreshName);

  header_->setObjectName(kHeaderName);
  auto* row = new QHBoxLayout(header_);
  row->addWidget(product_, 1);
  row->addWidget(picture_);
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);
  column->addWidget(header_);
  column->addWidget(tabs_, 1);
  setCentralWidget(central);
}

void HostWindow::SetHeader(const QString& product, const QString& styleSheet, const QString& fontFile,
                           const QPixmap& picture) {
  // A null picture is set unchanged; any other is scaled to 48 pixels high, keeping its aspect
  // ratio.
  picture_->setPixmap(picture.isNull() ? picture : picture.scaledToHeight(kPictureHeight, Qt::SmoothTransformation));
  product_->setText(product);
  // The module's sheet is the rule block of the header.
  header_->setStyleSheet(styleSheet.startsWith('{') ? QStringLiteral("QFrame#%1 %2").arg(kHeaderName, styleSheet)
                                                    : styleSheet);
  // An empty file name gives -1, which addApplicationFont also returns on failure; for -1 the
  // family list is empty, so the label keeps its font.
  const int font = fontFile.isEmpty() ? -1 : QFontDatabase::addApplicationFont(":/fonts/" + fontFile);
  const QStringList families = QFontDatabase::applicationFontFamilies(font);
  if (!families.isEmpty()) {
    QFont header(families.front());
    header.setPointSize(kProductPointSize);
    product_->setFont(header);
  }
}

void HostWindow::AddPanel(QWidget* panel, const QString& tabName) { tabs_->addTab(panel, tabName); }

size_t HostWindow::CountCalls(const QString& slot, const QObject* module) const {
  size_t count = 0;
  // The bool test adds 0 or 1; a null module counts the calls from every module.
  for (const SlotCall& call : calls_) count += call.slot == slot && (!module || call.module == module);
  return count;
}

void HostWindow::Record(const char* slot, QObject* module, const QString& arguments) {
  calls_.push_back({slot, module, arguments});
  // A call of slotOnModuleChangedCapability with 5 prints "slotOnModuleChangedCapability(<class
  // name>, 5)"; with no arguments the comma is left out.
  const QByteArray sender = module ? QByteArray(module->metaObject()->className()) : QByteArray("null");
  std::printf("%s(%s%s%s)\n", slot, sender.constData(), arguments.isEmpty() ? "" : ", ",
              arguments.toUtf8().constData());
  std::fflush(stdout);
}

void HostWindow::on_invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) {
  // This signal carries no module argument, so the sending object stands in for it.
  Record("on_invokeGlobalHelpTopic", sender(), strTopic + ", " + strSubtopic);
}

void HostWindow::slotOnModuleChanged(QObject* module) { Record("slotOnModuleChanged", module, {}); }

void HostWindow::slotOnModuleChangedCapability(QObject* module, int nCapability) {
  Record("slotOnModuleChangedCapability", module, QString::number(nCapability));
}

void HostWindow::slotOnModuleSetCapability(QObject* module, int nCapability, DWORD dwValue, QString strXMLPath,
                                           QString strVal) {
  Record("slotOnModuleSetCapability", module,
         QString("%1, %2, %3, %4").arg(nCapability).arg(dwValue).arg(strXMLPath, strVal));
}

}  // namespace panelhost
