/*
 * Sizes a property-sheet page to its content window plus a fixed margin, and grows the sheet's tab
 * control only when the page would not fit inside it. When it grows, the sheet grows by the same
 * amount and its buttons shift with it. The growth is measured from the tab control's rectangle
 * read back after resizing, so the sheet follows the size the control actually took.
 */
#include "sheet_fitting.h"

#include <algorithm>

namespace {

// The margin around the content inside the page.
constexpr LONG kPageMargin = 6;

LONG Width(const RECT& rect) { return rect.right - rect.left; }
LONG Height(const RECT& rect) { return rect.bottom - rect.top; }

// kSize resizes without moving and kMove moves without resizing; neither changes the z-order, and
// both show the window.
constexpr UINT kSize = SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW;
constexpr UINT kMove = SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW;

}  // namespace

void FitSheetToPage(HWND page, HWND content) {
  HWND sheet = GetParent(page);
  if (!sheet) return;
  // Every return below this point unlocks the sheet again.
  LockWindowUpdate(sheet);
  HWND tab = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETTABCONTROL, 0, 0));
  RECT s{}, t{}, w{}, p{};
  // A null tab control fails here, and so does any other rectangle that cannot be read; nothing is
  // resized in that case.
  if (!GetWindowRect(sheet, &s) || !GetWindowRect(tab, &t) || !GetWindowRect(content, &w) || !GetWindowRect(page, &p)) {
    LockWindowUpdate(nullptr);
    return;
  }

  // A content window of 300×200 gives a page of 312×212.
  SetWindowPos(page, nullptr, 0, 0, Width(w) + 2 * kPageMargin, Height(w) + 2 * kPageMargin, kSize);
  // The content goes to (6, 6) in the page's client coordinates.
  SetWindowPos(content, nullptr, kPageMargin, kPageMargin, 0, 0, kMove);

  // The page's offset inside the tab control, the content and its margins,
  // and the dialog frame.
  const LONG needed_width = GetSystemMetrics(SM_CXDLGFRAME) + (p.left - t.left) + Width(w) + 2 * kPageMargin;
  const LONG needed_height = GetSystemMetrics(SM_CYDLGFRAME) + (p.top - t.top) + Height(w) + 2 * kPageMargin;
  // When the tab control is already large enough, only the page and content were changed, and no
  // repaint is forced.
  if (Width(t) >= needed_width && Height(t) >= needed_height) {
    LockWindowUpdate(nullptr);
    return;
  }

  // std::max grows only the dimension that is too small and leaves the other as it was.
  SetWindowPos(tab, nullptr, 0, 0, std::max(Width(t), needed_width), std::max(Height(t), needed_height), kSize);
  RECT grown{};
  GetWindowRect(tab, &grown);
  // kSize keeps the top-left corner fixed, so the shift of the right and bottom edges equals the
  // growth.
  const LONG dx = grown.right - t.right;
  const LONG dy = grown.bottom - t.bottom;
  SetWindowPos(sheet, nullptr, 0, 0, Width(s) + dx, Height(s) + dy, kSize);
  for (int id : kSheetButtonIds) {
    HWND button = GetDlgItem(sheet, id);
    RECT place{};
    if (!button || !GetWindowRect(button, &place)) continue;
    // GetWindowRect gives screen coordinates, but SetWindowPos on a child takes the parent's
    // client coordinates.
    POINT corner{place.left, place.top};
    ScreenToClient(sheet, &corner);
    SetWindowPos(button, nullptr, corner.x + dx, corner.y + dy, 0, 0, kMove);
  }
  LockWindowUpdate(nullptr);
  // The whole sheet is repainted, with its background erased, once updates are unlocked.
  InvalidateRect(sheet, nullptr, TRUE);
}
