// The data-source user interface of a scanning application, as far as a
// scanner's configuration plug-in sees it: the scanner opened through its
// in-process client (as a scanning application opens it, pairing it with a
// partner when the scanner names one), the client's configuration plug-in
// loaded as a Qt plug-in, its module's signals connected to the window's
// slots and its panels put in the window's tabs.
//
// The thread must be in the multithreaded apartment with the marshalling
// of IQRMHAL known (scantool::Apartment), and a QApplication must exist.
#pragma once

#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <optional>
#include <string>

#include "configpanel/host_interfaces.h"
#include "host_window.h"
#include "mk900/qrmhal.h"
#include "panel_options.h"
#include "platform/com_ptr.h"

namespace panelhost {

class DataSourceHost {
 public:
  DataSourceHost();
  // Deletes the module's root object, then closes the scanner and releases
  // the client.
  ~DataSourceHost();
  DataSourceHost(const DataSourceHost&) = delete;
  DataSourceHost& operator=(const DataSourceHost&) = delete;

  // Opens the scanner `options` name and shows its configuration module in
  // the window; what failed otherwise.
  std::optional<std::string> Open(const PanelOptions& options);

  HostWindow& window() { return window_; }
  // The plug-in's root object; null before Open.
  QObject* root() const { return root_; }
  // The module asked to read the scanner again.
  void Refresh();

 private:
  // The plug-in's file: the given one, else the one the client names.
  std::optional<std::string> PluginPath(const PanelOptions& options, std::string& path);
  void ConnectModule();
  void ShowModule();

  // Destroyed last: the panels live in it.
  HostWindow window_;
  platform::ComPtr<IQRMHAL> client_;
  bool opened_ = false;
  QPluginLoader loader_;
  QPointer<QObject> root_;
};

}  // namespace panelhost
