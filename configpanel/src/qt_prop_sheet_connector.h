// QTPropSheetConnector: what the plug-in library keeps once per process. It
// records whether the library made the Qt application object, holds the
// translators of the library's texts and of the module base's, and, for the
// property-sheet path, the live pages and the scanner connection they share.
//
// The one instance, g_connector, lives from the library's load to its
// unload. No lock: the plug-in and the property-sheet exports run on the
// host's GUI thread, which is the Qt application's.
#pragma once

#include <QtCore/QTranslator>
#include <cstdint>
#include <list>

#include "common/log_client.h"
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
};

extern QTPropSheetConnector g_connector;
