/*
 * Keeps the three page names marked for translation in context Global, looks them up by index and
 * translates them on request. A page outside the range gives null or an empty string.
 */
#include "page_names.h"

#include <QtCore/QCoreApplication>

namespace {

constexpr const char* kPageNames[kPageNameCount] = {
    QT_TRANSLATE_NOOP("Global", "Device settings"),
    QT_TRANSLATE_NOOP("Global", "Driver settings"),
    QT_TRANSLATE_NOOP("Global", "Application settings"),
};

}  // namespace

const char* PageNameSource(int page) { return page >= 0 && page < kPageNameCount ? kPageNames[page] : nullptr; }

QString PageName(int page) {
  const char* source = PageNameSource(page);
  return source ? QCoreApplication::translate("Global", source) : QString();
}
