// The module base's own resource set: its translations,
// ":/translations/qrmdriverconfigui_<language>.qm". It is registered when
// the library is loaded and unregistered when it is unloaded; the plug-in
// registers and unregisters it again where its pages need it. Registering a
// set that is registered, or unregistering one that is not, changes nothing.
#pragma once

void RegisterModuleBaseResources();
void UnregisterModuleBaseResources();
