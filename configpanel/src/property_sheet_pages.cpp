// The property-sheet pages: their making, applying and destruction, the
// scanner connection they share and the Qt application the library makes
// for them.
#include <QtWidgets/QApplication>
#include <algorithm>
#include <memory>

#include "hal_call.h"
#include "host_page_widget.h"
#include "module_base_resources.h"
#include "page_names.h"
#include "platform/com.h"
#include "plugin_application.h"
#include "qt_prop_sheet_connector.h"
#include "sheet_fitting.h"
#include "zq_scanner_qt_module.h"

bool QTPropSheetConnector::Connect(const std::u16string& halClsid, const std::u16string& deviceHalClsid) {
  CLSID clsid{};
  if (FAILED(CLSIDFromString(halClsid.c_str(), &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQRMHAL, reinterpret_cast<void**>(&m_pHAL)))) {
    // The page is made all the same; its actions tell the user.
    m_pHAL = nullptr;
    return true;
  }
  const std::u16string request = std::u16string(m_bDoNotCombine ? u"<HAL_CLSID DoNotCombine=\"1\">" : u"<HAL_CLSID>") +
                                 u"\r\n\t" + deviceHalClsid + u"\r\n</HAL_CLSID>";
  if (CallControl(*m_pHAL, QRMHAL_CC_OPEN, request) == S_OK) return true;
  m_pHAL->Release();
  m_pHAL = nullptr;
  return false;
}

void QTPropSheetConnector::Disconnect() {
  // The pages never lock the scanner for long; an unlock that finds no
  // lock changes nothing.
  LONG status = 0;
  m_pHAL->UnlockScanner(&status);
  CallControl(*m_pHAL, QRMHAL_CC_CLOSE);
  m_pHAL->Release();
  m_pHAL = nullptr;
}

int QTPropSheetConnector::CreatePage(int page, void*, HWND pageWnd, void* userData, LPCOLESTR halClsid,
                                     LPCOLESTR deviceHalClsid, PageChangedCallback changed) {
  // A negative page would make a module that takes itself for the plug-in's.
  if (page < 0 || page >= m_nPageCount) return 0;
  // A host that passes no class text passes the empty one.
  const std::u16string device = deviceHalClsid ? deviceHalClsid : u"";
  if (!m_pHAL && !Connect(halClsid ? halClsid : u"", device)) return 0;
  if (!m_bAppCreated) m_bAppCreated = MakeApplicationIfNone();
  LoadTranslators();

  // Owns the module until the page is listed.
  auto widget = std::make_unique<HostPageWidget>(pageWnd);
  auto* module = new ZQScannerQTModule(nullptr, widget.get(), userData, page, changed);
  // The device key first, so that the page reads the right one from the start.
  QString guid = QString::fromStdU16String(device);
  module->setGuid(guid);
  module->setModule_Instance(m_pHAL);
  if (module->IsAppsPanelUI()) module->UpdateAppsSettings();
  if (module->HasDriversPage()) module->LoadDriverSettings();
  // Shown and fitted once filled: the partner list's names decide the
  // width of the application page.
  widget->show();
  FitSheetToPage(pageWnd, widget->record());
  m_lstPages.push_back(module);
  widget.release();
  module->show();
  return 1;
}

void QTPropSheetConnector::DestroyPage(int page) {
  const auto found = std::find_if(m_lstPages.begin(), m_lstPages.end(),
                                  [page](const ZQScannerQTModule* module) { return module->PageIndex() == page; });
  if (found == m_lstPages.end()) return;
  ZQScannerQTModule* module = *found;
  QWidget* widget = module->parentWidget();
  delete module;
  delete widget;
  m_lstPages.erase(found);
  if (!m_lstPages.empty()) return;
  if (m_bAppCreated && QCoreApplication::instance()) {
    m_bTranslatorsLoaded = false;
    UnregisterModuleBaseResources();
    delete QCoreApplication::instance();
    m_bAppCreated = false;
  }
  if (m_pHAL) Disconnect();
}

int QTPropSheetConnector::ApplyPage(int page) {
  // A copy: a page's boxes run the event loop, in which the host may act.
  const std::list<ZQScannerQTModule*> pages = m_lstPages;
  int result = 1;
  for (ZQScannerQTModule* module : pages) {
    if (module->PageIndex() == page && !module->ApplyChanges()) result = 0;
  }
  return result;
}

int QTPropSheetConnector::GetPageName(int page, BSTR* name) {
  if (!name) return 0;
  LoadTranslators();
  if (!PageNameSource(page)) return 0;
  *name = SysAllocString(reinterpret_cast<LPCOLESTR>(PageName(page).utf16()));
  return 1;
}
