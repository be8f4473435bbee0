// The data-source window of mk900-panel: a header with the scanner's
// product name and picture, a tab per panel of the configuration module,
// and a Refresh action. Its object name and its four slots are what a
// scanner's configuration module expects of the data source's main window:
// the module connects a partner scanner's module to them, the host its own
// module. Each slot records and prints what it receives.
#pragma once

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>
#include <vector>

#include "platform/types.h"

namespace panelhost {

inline constexpr char kHostWindowName[] = "ZelTWAINDSUIClass";
// The object name of the Refresh button.
inline constexpr char kRefreshName[] = "refresh";

// One call of a slot: the slot's name, the module that sent it and the
// other arguments as text.
struct SlotCall {
  QString slot;
  QObject* module = nullptr;
  QString arguments;
};

class HostWindow : public QMainWindow {
  Q_OBJECT

 public:
  HostWindow();

  // The header: the product name in the module's style sheet and header
  // font (a file of the module's ":/fonts"), beside the scanner's picture.
  void SetHeader(const QString& product, const QString& styleSheet, const QString& fontFile, const QPixmap& picture);
  void AddPanel(QWidget* panel, const QString& tabName);
  QTabWidget& tabs() { return *tabs_; }
  QLabel& product() { return *product_; }

  const std::vector<SlotCall>& calls() const { return calls_; }
  // The calls of `slot` from `module` (any module when null).
  size_t CountCalls(const QString& slot, const QObject* module = nullptr) const;

 signals:
  // The user asked for the pages to be read again.
  void refreshRequested();

 public slots:
  void on_invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic);
  void slotOnModuleChanged(QObject* module);
  void slotOnModuleChangedCapability(QObject* module, int nCapability);
  void slotOnModuleSetCapability(QObject* module, int nCapability, DWORD dwValue, QString strXMLPath, QString strVal);

 private:
  void Record(const char* slot, QObject* module, const QString& arguments);

  QFrame* header_;
  QLabel* picture_;
  QLabel* product_;
  QTabWidget* tabs_;
  std::vector<SlotCall> calls_;
};

}  // namespace panelhost
