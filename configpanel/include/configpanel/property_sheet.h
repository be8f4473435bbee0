// The property-sheet exports of a scanner's configuration plug-in: the C
// functions through which a native host (the scanner's properties dialog)
// fills pages of its own property sheet with the plug-in's pages. A host
// loads the library with RTLD_LOCAL (the names are generic) and binds these
// by name; every call comes from the thread that owns the sheet's windows,
// which is also the Qt application's thread.
//
// - GetHWPPCount: how many pages the plug-in has.
// - GetHWPPName: the page's name in the system's language, as a new BSTR
//   the caller frees; 1, or 0 (and *name untouched) for no such page or a
//   null `name`.
// - CreateHWPropPage: makes page `page` inside the host's page window
//   `pageWnd` and fits the sheet to it. The page's scanner is an object of
//   the class `halClsid` (braced text), opened on the scanner whose
//   device-class key has HAL_CLSID `deviceHalClsid`. A class that cannot be
//   made gives a page without a connection; a scanner that does not open
//   gives no page. `changed` is called with `userData` and 1 when the user
//   changes the page. `instance` is unused. 1 when the page was made.
// - DestroyHWPropPage: destroys the first live page of that number; the
//   last one closes the scanner.
// - ApplyChanges: applies every live page of that number; 0 when a page
//   could not save what the user changed (the page said so), else 1.
#pragma once

#include "platform/bstr.h"
#include "platform/window.h"

// What the host is told when a page changed: its user data and 1.
using PageChangedCallback = void (*)(void* userData, int changed);

#define MK900_PROPERTY_SHEET_EXPORT extern "C" __attribute__((visibility("default")))

MK900_PROPERTY_SHEET_EXPORT int GetHWPPCount();
MK900_PROPERTY_SHEET_EXPORT int GetHWPPName(int page, BSTR* name);
MK900_PROPERTY_SHEET_EXPORT int CreateHWPropPage(int page, void* instance, HWND pageWnd, void* userData,
                                                 LPCOLESTR halClsid, LPCOLESTR deviceHalClsid,
                                                 PageChangedCallback changed);
MK900_PROPERTY_SHEET_EXPORT void DestroyHWPropPage(int page);
MK900_PROPERTY_SHEET_EXPORT int ApplyChanges(int page);
