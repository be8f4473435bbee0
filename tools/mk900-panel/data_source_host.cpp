/*
 * Opens a scanner through its in-process client and hosts that client's configuration plug-in in a
 * HostWindow. Open runs its steps in a fixed order: it checks the system root, chooses the served
 * scanner, creates the client and sends it OPEN with the HAL class. It then finds and loads the
 * plug-in, connects the module's signals to the window, gives the module the key and the client,
 * and fills the window's header and tabs. The destructor undoes this in reverse: the plug-in's
 * root object goes first, then CLOSE is sent, and only if OPEN succeeded. Refresh, wired to the
 * window's Refresh action, asks the module to notify a change.
 */
#include "data_source_host.h"

#include <memory>
#include <vector>

#include "hal_client.h"
#include "mk900/qrm_module.h"
#include "pipeline_session.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "served_scanner.h"

namespace panelhost {

namespace {

// The panels of one kind, from index 0 up to the first null one or the
// first that repeats one before it.
template <class Panels>
void AddPanels(HostWindow& window, Panels* panels, QWidget* (Panels::*get)(unsigned) const,
               const QString& (Panels::*name)(unsigned) const) {
  if (!panels) return;
  std::vector<QWidget*> shown;
  for (unsigned index = 0;; ++index) {
    QWidget* panel = (panels->*get)(index);
    // Stopping at the first repeat keeps a module that answers every index with the same widget
    // from adding tabs without end; panels A, B, A at indexes 0, 1 and 2 give two tabs.
    if (!panel || std::find(shown.begin(), shown.end(), panel) != shown.end()) return;
    shown.push_back(panel);
    window.AddPanel(panel, (panels->*name)(index));
  }
}

}  // namespace

DataSourceHost::DataSourceHost() {
  QObject::connect(&window_, &HostWindow::refreshRequested, [this] { Refresh(); });
}

DataSourceHost::~DataSourceHost() {
  // Before Open loads a plug-in, or once its root object is gone, the QPointer is null, so this
  // delete does nothing.
  delete root_.data();
  // opened_ keeps CLOSE from reaching a client that was never created or whose OPEN failed.
  if (opened_) scantool::control(*client_.get(), QRMHAL_CC_CLOSE);
}

std::optional<std::string> DataSourceHost::Open(const PanelOptions& options) {
  // The client, the service it starts and the plug-in all come from the root.
  if (std::string problem; !platform::SystemRoot::check(problem)) return "refusing the system root: " + problem;
  scantool::InstalledScanner scanner;
  if (std::optional<std::string> problem = choose_served_scanner(options.device, scanner)) return problem;
  const std::optional<CLSID> inproc = platform::parse_guid(scanner.inproc_class);
  if (!inproc) return "the scanner " + scanner.key + " names no in-process client: " + scanner.inproc_class;
  if (const HRESULT hr = CoCreateInstance(*inproc, nullptr, CLSCTX_ALL, IID_IQRMHAL, client_.put_void()); FAILED(hr)) {
    return scantool::call_error("creating the scanner's in-process client", hr);
  }
  const std::u16string hal_class = platform::to_utf16(scanner.hal_class);
  // Only S_OK counts as opened: any other success code fails Open like an error does.
  if (const HRESULT hr = scantool::control(*client_.get(), QRMHAL_CC_OPEN, scantool::open_request(hal_class));
      hr != S_OK) {
    return scantool::call_error("opening the scanner", hr);
  }
  // Set as soon as OPEN succeeds, so a later failure in Open still leaves the destructor to close
  // the scanner.
  opened_ = true;

  std::string path;
  if (std::optional<std::string> problem = PluginPath(options, path)) return problem;
  loader_.setFileName(QString::fromStdString(path));
  root_ = loader_.instance();
  if (!root_) return "cannot load " + path + ": " + loader_.errorString().toStdString();
  // The root loaded but lacking the module interface is refused, with the scanner left open for
  // the destructor to close.
  IZelModuleBase* module = qobject_cast<IZelModuleBase*>(root_);
  if (!module) return path + " is no scanner configuration module";
  ConnectModule();
  // The key first, so that the module reads the right device key from the start.
  QString guid = QString::fromStdU16String(hal_class);
  module->setGuid(guid);
  module->setModule_Instance(client_.get());
  ShowModule();
  return std::nullopt;
}

std::optional<std::string> DataSourceHost::PluginPath(const PanelOptions& options, std::string& path) {
  // A plug-in given in the options is used as is, and the client is not asked for one.
  if (!options.plugin.empty()) {
    path = options.plugin.string();
    return std::nullopt;
  }
  platform::ComPtr<IQRMUIModule> ui;
  platform::Bstr file;
  HRESULT hr = client_->QueryInterface(IID_IQRMUIModule, ui.put_void());
  // DLLPath is called only when the client has the UI interface; a failure of either call gives
  // the same message.
  if (SUCCEEDED(hr)) hr = ui->DLLPath(file.out());
  if (FAILED(hr)) return scantool::call_error("asking the client for its configuration plug-in", hr);
  path = platform::to_utf8(file.view());
  return std::nullopt;
}

void DataSourceHost::ConnectModule() {
  QObject::connect(root_, SIGNAL(invokeGlobalHelpTopic(QString&, QString&)), &window_,
                   SLOT(on_invokeGlobalHelpTopic(QString&, QString&)));
  QObject::connect(root_, SIGNAL(moduleSettingsHaveChanged(QObject*)), &window_, SLOT(slotOnModuleChanged(QObject*)));
  QObject::connect(root_, SIGNAL(moduleSettingsHaveChangedCapability(QObject*, int)), &window_,
                   SLOT(slotOnModuleChangedCapability(QObject*, int)));
  QObject::connect(root_, SIGNAL(moduleSetCapability(QObject*, int, DWORD, QString, QString)), &window_,
                   SLOT(slotOnModuleSetCapability(QObject*, int, DWORD, QString, QString)));
}

void DataSourceHost::ShowModule() {
  IZelModuleBase* module = qobject_cast<IZelModuleBase*>(root_);
  // The header is set only when the root is also a scanner module; the unique_ptr deletes the
  // pixmap getImage returns, and a null one shows as an empty pixmap.
  if (auto* scanner = qobject_cast<IZelModuleScanner*>(root_)) {
    const std::unique_ptr<QPixmap> picture(module->getImage(0));
    window_.SetHeader(scanner->getProductName(), scanner->getHeaderStyleSheet(), scanner->getFontName(),
                      picture ? *picture : QPixmap());
  }
  AddPanels(window_, qobject_cast<IZelModuleCfgPanel*>(root_), &IZelModuleCfgPanel::getCfgPanelUI,
            &IZelModuleCfgPanel::getCfgPanelTabName);
  AddPanels(window_, qobject_cast<IZelModuleDocPanel*>(root_), &IZelModuleDocPanel::getDocPanelUI,
            &IZelModuleDocPanel::getDocPanelTabName);
  AddPanels(window_, qobject_cast<IZelModuleImgPanel*>(root_), &IZelModuleImgPanel::getImgPanelUI,
            &IZelModuleImgPanel::getImgPanelTabName);
  // Added after the three panel kinds, so the Advanced tab, when the module has one, always comes
  // last.
  if (auto* scanner = qobject_cast<IZelModuleScanner*>(root_); scanner && scanner->getAdvancedDFDUI()) {
    window_.AddPanel(scanner->getAdvancedDFDUI(), "Advanced");
  }
  // The size the panels ask for with their style and fonts applied.
  window_.ensurePolished();
  window_.resize(window_.sizeHint());
}

void DataSourceHost::Refresh() {
  // Before Open, or after the root is deleted, the cast of a null pointer is null and Refresh does
  // nothing.
  if (auto* module = qobject_cast<IZelModuleBase*>(root_)) module->notifyChanged();
}

}  // namespace panelhost
