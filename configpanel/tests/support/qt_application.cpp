/*
 * Makes the process's one QApplication on the offscreen platform, and gives tests helpers for
 * images and readable QString output.
 */
#include "qt_application.h"

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <cstdlib>
#include <ostream>

void UseOffscreenPlatform() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

QApplication& TestApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  UseOffscreenPlatform();
  // These are static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "configpanel_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

QImage PixmapImage(const QString& file) { return QPixmap(file).toImage().convertToFormat(QImage::Format_ARGB32); }

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
