// Fitting a native property sheet to a page the plug-in put in it.
#pragma once

#include "platform/window.h"

// The sheet's buttons that move when the sheet grows: OK, Cancel, Apply
// and Help.
inline constexpr int kSheetButtonIds[] = {1, 2, 12321, 9};

// Gives the page's content window `content` (a child of the page window
// `page`) a margin of 6 pixels inside the page, sizes the page to it, and
// grows the sheet's tab control (the answer to PSM_GETTABCONTROL of the
// page's parent, the sheet) until the page fits inside it with the dialog
// frame and the same margin beyond. The sheet grows by what the tab
// control grew, and its buttons move by as much. Window updates of the
// sheet are locked meanwhile; after a growth the sheet is invalidated.
// Nothing changes when the page, its sheet or the tab control is missing.
void FitSheetToPage(HWND page, HWND content);
