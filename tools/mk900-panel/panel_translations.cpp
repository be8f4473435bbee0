#include "panel_translations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>

// The resource set of a static library is initialised by name, outside
// any namespace.
static void InitPanelTranslations() { Q_INIT_RESOURCE(mk900panel); }

namespace panelhost {

void InstallPanelTranslator() {
  InitPanelTranslations();
  // One translator for the process: the sheet's application may be made
  // again after its pages went.
  static QTranslator translator;
  // "de" for de_DE; "C" for the C and POSIX locales, which have no files.
  const QString language = QLocale::system().name().left(2);
  if (translator.isEmpty() && !translator.load(":/panel_translations/mk900panel_" + language)) return;
  QCoreApplication::installTranslator(&translator);
}

}  // namespace panelhost
