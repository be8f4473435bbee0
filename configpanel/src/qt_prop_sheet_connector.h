// QTPropSheetConnector: what the plug-in library keeps once per process. It
// records whether the library made the Qt application object, holds the
// translators of the library's texts and of the module base's, and, for the
// property-sheet path (configpanel/property_sheet.h), the live pages and the
// scanner connection they share:
// - the first page connects: it creates the host's class and opens the
//   scanner without pairing; the last page destroyed closes it again;
// - a Qt application that the library made lives while pages live: it goes
//   with the last page, and the next page makes a new one;
// - each page is a module made by the property-page constructor inside a
//   HostPageWidget bound to the host's page window, and the sheet is grown
//   to fit it.
//
// The one instance, g_connector, lives from the library's load to its
// unload. No lock: the plug-in and the property-sheet exports run on the
// host's GUI thread, which is the Qt application's.
#pragma once

#include <QtCore/QTranslator>
#include <cstdint>
#include <list>
#include <string>

#include "common/log_client.h"
#include "configpanel/property_sheet.h"
#include "mk900/qrmhal.h"

// The MK900's module class; one per live property page.
class ZQScannerQTModule;

class QTPropSheetConnector : public CLogClientSet {
 public:
  QTPropSheetConnector();
  ~QTPropSheetConnector() override;
  QTPropSheetConnector(const QTPropSheetConnector&) = delete;
  QTPropSheetConnector& operator=(const QTPropSheetConnector&) = delete;

  // Makes the Qt application object when the process has none, then loads
  // and installs the translators of the system language once.
  void LoadTranslators();
  // The bodies of the property-sheet exports: CreateHWPropPage (with
  // m_bDoNotCombine set), DestroyHWPropPage, ApplyChanges and GetHWPPName.
  // Pages other than 0 to m_nPageCount - 1 are refused.
  int CreatePage(int page, void* instance, HWND pageWnd, void* userData, LPCOLESTR halClsid, LPCOLESTR deviceHalClsid,
                 PageChangedCallback changed);
  void DestroyPage(int page);
  int ApplyPage(int page);
  int GetPageName(int page, BSTR* name);

  // What the library's unload does: the translators are to be loaded
  // again, the module base's resources go, and a connection that a host
  // left is dropped (the client's library may be finalised already, so it
  // is not released).
  void OnLibraryUnload();

  // The library made the Qt application object.
  bool m_bAppCreated = false;
  // The live pages, in creation order.
  std::list<ZQScannerQTModule*> m_lstPages;
  // The connection the pages share; null when none.
  IQRMHAL* m_pHAL = nullptr;
  int32_t m_nPageCount = 3;
  // Open the scanner without pairing it with a partner.
  bool m_bDoNotCombine = false;
  QTranslator m_trModuleBase;
  QTranslator m_trPlugin;
  // The translators are loaded and installed for the current application.
  bool m_bTranslatorsLoaded = false;

 private:
  // Creates the class `halClsid` into m_pHAL and opens the scanner of
  // `deviceHalClsid` with it. A class that cannot be made leaves m_pHAL
  // null; false when the scanner does not open.
  bool Connect(const std::u16string& halClsid, const std::u16string& deviceHalClsid);
  // Unlocks and closes the scanner and releases m_pHAL; failures change
  // nothing.
  void Disconnect();
};

extern QTPropSheetConnector g_connector;
