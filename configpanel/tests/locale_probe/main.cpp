// Usage: mk900-configpanel-locale-probe <artifact folder>
//
// Loads the translators as the plug-in does (making the application object,
// on the offscreen platform), prints the texts of the current language as
// "<key>\t<text>" lines, then builds the driver-settings page without a
// scanner at its form's size (307 x 387), writes it to
// <artifact folder>/driver-settings.png and prints, for each visible label,
// button and combo box, whether its text fits the page by the rule that
// mk900-panel checks its pages with ("fit\t<object name>\t<0|1>",
// text_fit.h).
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <cstdio>

#include "page_names.h"
#include "qt_application.h"
#include "qt_prop_sheet_connector.h"
#include "test_module.h"
#include "text_fit.h"

namespace {

constexpr QSize kFormSize(307, 387);

void Print(const QString& key, const QString& text) {
  std::printf("%s\t%s\n", key.toUtf8().constData(), text.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mk900-configpanel-locale-probe <artifact folder>\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  UseOffscreenPlatform();
  g_connector.LoadTranslators();
  Print("language", QLocale::system().name().left(2));
  for (int page = 0; page < kPageNameCount; ++page) Print("page" + QString::number(page), PageName(page));

  QWidget host;
  host.resize(kFormSize);
  TestModule module(&host, 1, nullptr, nullptr);
  module.LoadDriverSettings();
  module.setGeometry(QRect(QPoint(0, 0), kFormSize));
  host.show();
  QCoreApplication::processEvents();

  const auto* lock = module.findChild<QCheckBox*>("m_chkDriversLock");
  const auto* profile = module.findChild<QComboBox*>("m_cbxDriversProfile");
  const auto* autoXfer = module.findChild<QCheckBox*>("m_chkDriversTWAINAutoXfer");
  Print("lock", lock->text());
  Print("profile0", profile->itemText(0));
  Print("autoxfer", autoXfer->text() + (autoXfer->isVisible() ? " shown" : " hidden") +
                        (autoXfer->isEnabled() ? " enabled" : " disabled"));

  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  if (!module.grab().save(folder + "/driver-settings.png")) {
    std::fprintf(stderr, "cannot write %s/driver-settings.png\n", argv[1]);
    return 1;
  }
  for (QWidget* widget : module.findChildren<QWidget*>()) {
    if (!widget->isVisible() || !panelhost::shown_text(*widget)) continue;
    Print("fit\t" + widget->objectName(), panelhost::text_fits(*widget, module) ? "1" : "0");
  }
  return 0;
}
