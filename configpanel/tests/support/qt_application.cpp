#include "qt_application.h"

#include <cstdlib>
#include <ostream>

void UseOffscreenPlatform() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

QApplication& TestApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  UseOffscreenPlatform();
  static int argc = 1;
  static char name[] = "configpanel_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
