// The names of the property sheet's three pages (device, driver and
// application settings), translated in the context "Global".
#pragma once

#include <QtCore/QString>

inline constexpr int kPageNameCount = 3;

// The untranslated name of `page` (0 to 2), null for any other page.
const char* PageNameSource(int page);
// The name of `page` in the current language; empty for any other page.
QString PageName(int page);
