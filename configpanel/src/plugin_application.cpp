#include "plugin_application.h"

#include <QtWidgets/QApplication>

bool MakeApplicationIfNone() {
  if (QCoreApplication::instance()) return false;
  // QApplication keeps references to its arguments for its whole life.
  static int argc = 1;
  static char name[] = "MK900QP";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  return true;
}
