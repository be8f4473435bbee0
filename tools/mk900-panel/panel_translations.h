// mk900-panel's own texts (its window's title and actions, the sheet's
// title) in the language of the system locale, as the plug-in's pages
// are.
#pragma once

namespace panelhost {

// Installs the translator of the system language into the application,
// which must exist; nothing for a language without a file (English, C).
void InstallPanelTranslator();

}  // namespace panelhost
