// The scanner object handed to the module, and the pairing with a partner
// scanner's own configuration module: the scanner object describes the
// partner it is combined with, the module loads the partner's plug-in from
// the maker's program folder and passes the partner's panels and signals
// on to the host.
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "common/utilities.h"
#include "common/xml_store.h"
#include "maker_folders.h"
#include "path_containment.h"
#include "platform/bstr.h"
#include "platform/system_root.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "zq_scanner_qt_module.h"

namespace {

namespace fs = std::filesystem;

// The question for the partner's description: the information code with
// the flags that mark a question to the combined scanner.
constexpr LONG kCombinedScannerQuery = static_cast<LONG>(0xC0000004);
// The object name of the data source's main window, whose slots receive the
// partner module's signals.
constexpr char kHostWindowName[] = "ZelTWAINDSUIClass";

// A name that stays one file or folder below its parent.
bool IsPlainName(const std::u16string& name) { return !name.empty() && IsPlainFolderName(name); }

// The partner's plug-in, "<program files>/Halvorn/<model>/<file>", when
// both are plain names and the file, its links resolved, is a regular file
// inside the maker's program folder. The description comes from another
// scanner's registry values, so it never chooses code from elsewhere.
std::optional<fs::path> PartnerPluginFile(const std::u16string& model, const std::u16string& file) {
  std::u16string folder;
  if (!IsPlainName(model) || !IsPlainName(file) || !GetMakerProgramFolder(model, folder)) return std::nullopt;
  const fs::path maker = platform::SystemRoot::program_files_dir() / platform::to_utf8(kMakerFolder);
  const std::optional<fs::path> resolved = ResolveInside(fs::path(platform::to_utf8(folder + file)), maker);
  std::error_code ec;
  if (!resolved || !fs::is_regular_file(*resolved, ec)) return std::nullopt;
  return resolved;
}

// How many panels a partner offers through `get`: the widgets from index
// 0 on, up to the first null one or the first that repeats the one before.
template <class Panels>
uint32_t CountPanels(const Panels* panels, QWidget* (Panels::*get)(unsigned) const) {
  if (!panels) return 0;
  uint32_t count = 0;
  for (QWidget *widget = nullptr, *previous = nullptr; (widget = (panels->*get)(count)) && widget != previous;
       previous = widget) {
    ++count;
  }
  return count;
}

}  // namespace

void ZQScannerQTModule::setModule_Instance(IDispatch* instance) {
  if (instance != static_cast<IDispatch*>(m_pHAL.get())) {
    platform::ComPtr<IQRMHAL> hal;
    if (instance) instance->QueryInterface(IID_IQRMHAL, hal.put_void());
    m_pHAL = std::move(hal);
  }
  if (getCfgPanelUI(0)) GetScannerInfo();
  UpdateConfigSettings();
  // A property page never pairs.
  if (!m_bLoadCombined) return;

  static constexpr std::pair<const char16_t*, std::u16string ZQScannerQTModule::*> kDescription[] = {
      {u"/CombinedScanner/Name", &ZQScannerQTModule::m_strCombinedName},
      {u"/CombinedScanner/Model", &ZQScannerQTModule::m_strCombinedModel},
      {u"/CombinedScanner/IP_HAL_GUID", &ZQScannerQTModule::m_strCombinedIpHalGuid},
      {u"/CombinedScanner/HAL_GUID", &ZQScannerQTModule::m_strCombinedHalGuid},
      {u"/CombinedScanner/HAL_PATH", &ZQScannerQTModule::m_strCombinedHalPath},
      {u"/CombinedScanner/CONFIG_UI", &ZQScannerQTModule::m_strCombinedConfigUI},
  };
  for (const auto& [path, field] : kDescription) (this->*field).clear();
  if (!m_pHAL) return;

  platform::Bstr description;
  platform::Variant input;
  platform::Variant partner;
  partner.get()->vt = VT_DISPATCH;
  partner.get()->pdispVal = nullptr;
  const HRESULT hr = m_pHAL->Control(kCombinedScannerQuery, nullptr, description.out(), input.get(), partner.get());
  IDispatch* dispatch = partner.type() == VT_DISPATCH ? partner.get()->pdispVal : nullptr;
  if (hr != S_OK || !dispatch) return;
  MSXML6StoreSTL store;
  store.LoadFromString(description.str().c_str());
  bool complete = true;
  for (const auto& [path, field] : kDescription) {
    this->*field = GetCombinedScannerInfoString(store, path);
    complete = complete && !(this->*field).empty();
  }
  if (complete) LoadCombinedScannerModule(dispatch);
}

std::u16string ZQScannerQTModule::GetCombinedScannerInfoString(MSXML6StoreSTL& store, const char16_t* path) {
  std::u16string text;
  if (!store.SeekRoot() || !store.Seek(path) || !store.GetText(text)) return {};
  return text;
}

void ZQScannerQTModule::LoadCombinedScannerModule(IDispatch* partner) {
  const std::optional<fs::path> file = PartnerPluginFile(m_strCombinedModel, m_strCombinedConfigUI);
  if (!file) return;
  m_loaderCombined.setFileName(QString::fromStdString(file->string()));
  m_pCombinedModule = m_loaderCombined.instance();
  auto* module = Partner<IZelModuleBase>();
  if (!module || !module->isValid()) return;
  module->setModule_Instance(partner);
  if (auto* scanner = Partner<IZelModuleScanner>()) m_pCombinedAdvancedUI = scanner->getAdvancedDFDUI();
  m_nCombinedDocPanels = CountPanels(Partner<IZelModuleDocPanel>(), &IZelModuleDocPanel::getDocPanelUI);
  m_nCombinedImgPanels = CountPanels(Partner<IZelModuleImgPanel>(), &IZelModuleImgPanel::getImgPanelUI);
  m_nCombinedCfgPanels = CountPanels(Partner<IZelModuleCfgPanel>(), &IZelModuleCfgPanel::getCfgPanelUI);
  // After the scanner object, the reverse of a property sheet's order.
  QString guid = QString::fromStdU16String(m_strCombinedHalGuid);
  module->setGuid(guid);
}

void ZQScannerQTModule::ConnectPartnerToHostWindow() const {
  QObject* partner = m_pCombinedModule.data();
  if (!partner || !m_uiConfig.layoutWidget) return;
  // The host has put the device page in its window by now. Each signal is
  // connected once per pair, and every new window or partner gets its own.
  for (QObject* window = m_uiConfig.layoutWidget->parent(); window; window = window->parent()) {
    if (window->objectName() != QLatin1String(kHostWindowName)) continue;
    const auto type = static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection);
    connect(partner, SIGNAL(invokeGlobalHelpTopic(QString&, QString&)), window,
            SLOT(on_invokeGlobalHelpTopic(QString&, QString&)), type);
    connect(partner, SIGNAL(moduleSettingsHaveChanged(QObject*)), window, SLOT(slotOnModuleChanged(QObject*)), type);
    connect(partner, SIGNAL(moduleSettingsHaveChangedCapability(QObject*, int)), window,
            SLOT(slotOnModuleChangedCapability(QObject*, int)), type);
    connect(partner, SIGNAL(moduleSetCapability(QObject*, int, DWORD, QString, QString)), window,
            SLOT(slotOnModuleSetCapability(QObject*, int, DWORD, QString, QString)), type);
    return;
  }
}
