/*
 * Defines the connector's one instance, its translator loading and its unload handling; the
 * translators install once per application object, and unload clears that flag so a later
 * application loads them again.
 */
#include "qt_prop_sheet_connector.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>

#include "common/log_lines.h"
#include "module_base_resources.h"
#include "plugin_application.h"

QTPropSheetConnector g_connector;

QTPropSheetConnector::QTPropSheetConnector() : CLogClientSet(u"Scanner Driver UI") {}

QTPropSheetConnector::~QTPropSheetConnector() { OnLibraryUnload(); }

void QTPropSheetConnector::LoadTranslators() {
  // Runs before the loaded check, so a call after the application was deleted still makes a new
  // one.
  if (!m_bAppCreated) m_bAppCreated = MakeApplicationIfNone();
  // "de" for de_DE; "C" for the C and POSIX locales, which have no files.
  const QString language = QLocale::system().name().left(2);
  if (m_bTranslatorsLoaded) return;
  // A failed load installs nothing; the texts then stay untranslated.
  if (m_trPlugin.load(":/flatbed_translations/scannerqp_" + language)) QCoreApplication::installTranslator(&m_trPlugin);
  RegisterModuleBaseResources();
  if (m_trModuleBase.load(":/translations/qrmdriverconfigui_" + language)) {
    QCoreApplication::installTranslator(&m_trModuleBase);
  }
  m_bTranslatorsLoaded = true;
}

void QTPropSheetConnector::OnLibraryUnload() {
  m_bTranslatorsLoaded = false;
  UnregisterModuleBaseResources();
  if (m_pHAL) {
    common::LogWarn(*this, u"QTPropSheetConnector: a scanner connection is left at unload; it is dropped unreleased");
    m_pHAL = nullptr;
  }
}
