#include "display_guard.h"

#include <QtCore/QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace panelhost {

namespace {

// One guard at a time: the message handler is the process's.
std::string g_message;
QtMessageHandler g_previous = nullptr;

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    if (g_previous) {
      g_previous(type, context, text);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
    return;
  }
  // Qt's own words follow, for an end that was not the display's.
  std::fprintf(stderr, "%s\n(Qt: %s)\n", g_message.c_str(), qPrintable(text));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

DisplayGuard::DisplayGuard(std::string message) {
  g_message = std::move(message);
  g_previous = qInstallMessageHandler(Handle);
}

DisplayGuard::~DisplayGuard() { qInstallMessageHandler(g_previous); }

}  // namespace panelhost
