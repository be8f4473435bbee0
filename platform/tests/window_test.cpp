// The window records that stand in for a native host's dialog windows.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// On failure a test failure is recorded and an all-zero rect comes back.
RECT Rect(HWND window) {
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(window, &rect));
  return rect;
}

// A sheet at (100, 50) with a tab control at (10, 10) in it and a page at
// (4, 24) in the tab control, and an OK button.
struct Sheet {
  // The rects are screen coordinates given as left, top, right and bottom, and the second argument
  // is the control ID that GetDlgItem looks up, so ID 1 finds ok.
  HWND sheet = platform::create_window(nullptr, 0, {100, 50, 500, 450});
  HWND tab = platform::create_window(sheet, 0x3020, {110, 60, 410, 360});
  HWND page = platform::create_window(tab, 0, {114, 84, 314, 284});
  HWND ok = platform::create_window(sheet, 1, {300, 400, 375, 423});

  ~Sheet() { DestroyWindow(sheet); }
};

TEST(WindowTest, ChildrenArePlacedInTheirParentsClientArea) {
  Sheet dialog;
  EXPECT_TRUE(Rect(dialog.page) == (RECT{114, 84, 314, 284}));
  EXPECT_EQ(GetParent(dialog.page), dialog.tab);
  EXPECT_EQ(GetParent(dialog.sheet), nullptr);
  EXPECT_EQ(GetDlgItem(dialog.sheet, 1), dialog.ok);
  EXPECT_EQ(GetDlgItem(dialog.sheet, 2), nullptr);
  EXPECT_EQ(GetWindow(dialog.sheet, GW_CHILD), dialog.tab);
  // Siblings are ordered as they were created: tab first, then ok.
  EXPECT_EQ(GetWindow(dialog.tab, GW_HWNDNEXT), dialog.ok);
  EXPECT_EQ(GetWindow(dialog.ok, GW_HWNDNEXT), nullptr);
  POINT point{120, 90};
  // The tab's client origin is its top-left corner (110, 60), so (120, 90) becomes (10, 30).
  ASSERT_TRUE(ScreenToClient(dialog.tab, &point));
  EXPECT_EQ(point.x, 10);
  EXPECT_EQ(point.y, 30);

  std::vector<HWND> told;
  for (HWND window : {dialog.tab, dialog.page, dialog.ok}) {
    platform::set_window_observer(window, [&told](HWND changed) { told.push_back(changed); });
  }
  // A move is in the parent's client coordinates and takes the children along.
  ASSERT_TRUE(SetWindowPos(dialog.tab, nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_TRUE(Rect(dialog.tab) == (RECT{120, 80, 420, 380}));
  EXPECT_TRUE(Rect(dialog.page) == (RECT{124, 104, 324, 304}));
  EXPECT_EQ(told, (std::vector<HWND>{dialog.tab, dialog.page}));
  told.clear();
  // A size keeps the corner and concerns the window alone.
  ASSERT_TRUE(SetWindowPos(dialog.tab, nullptr, 0, 0, 350, 320, SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW));
  EXPECT_TRUE(Rect(dialog.tab) == (RECT{120, 80, 470, 400}));
  EXPECT_EQ(told, std::vector<HWND>{dialog.tab});
  told.clear();
  // The same position and size as now count as no change, so no observer runs.
  ASSERT_TRUE(SetWindowPos(dialog.tab, nullptr, 20, 30, 350, 320, 0));
  EXPECT_TRUE(told.empty()) << "nothing changed";
}

TEST(WindowTest, MessagesUpdatesAndMetrics) {
  Sheet dialog;
  // A window without a procedure answers every message with 0.
  EXPECT_EQ(SendMessage(dialog.sheet, PSM_GETTABCONTROL, 0, 0), 0) << "no procedure";
  platform::set_window_procedure(dialog.sheet, [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    return message == PSM_GETTABCONTROL ? reinterpret_cast<LRESULT>(dialog.tab) : 0;
  });
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(dialog.sheet, PSM_GETTABCONTROL, 0, 0)), dialog.tab);

  // Starts from an empty record, so only the calls in this test are compared.
  platform::clear_window_updates();
  EXPECT_TRUE(LockWindowUpdate(dialog.sheet));
  // The refused lock leaves no entry in the record, which holds only the lock, the unlock and the
  // invalidate.
  EXPECT_FALSE(LockWindowUpdate(dialog.tab)) << "one window at a time";
  // Unlocking with null is recorded against the sheet that held the lock.
  EXPECT_TRUE(LockWindowUpdate(nullptr));
  EXPECT_TRUE(InvalidateRect(dialog.sheet, nullptr, TRUE));
  using Kind = platform::WindowUpdate::Kind;
  EXPECT_EQ(platform::window_updates(),
            (std::vector<platform::WindowUpdate>{
                {Kind::lock, dialog.sheet}, {Kind::unlock, dialog.sheet}, {Kind::invalidate, dialog.sheet}}));

  EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
  EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 3);
}

TEST(WindowTest, DestroyedWindowsAndTheirHandlesAreGone) {
  HWND page = nullptr;
  HWND sheet = nullptr;
  {
    Sheet dialog;
    page = dialog.page;
    sheet = dialog.sheet;
    platform::set_native_window(page, 42);
    EXPECT_EQ(platform::native_window(page), 42u);
    ASSERT_TRUE(DestroyWindow(dialog.page));
    // Destroying the page leaves the tab with no child.
    EXPECT_EQ(GetWindow(dialog.tab, GW_CHILD), nullptr);
  }
  for (HWND gone : {page, sheet}) {
    EXPECT_FALSE(IsWindow(gone));
    RECT rect{};
    EXPECT_FALSE(GetWindowRect(gone, &rect));
    // Calls on a destroyed handle fail and set last_error to ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(platform::last_error(), ERROR_INVALID_WINDOW_HANDLE);
  }
  // A destroyed window cannot be a parent; creation fails with null.
  EXPECT_EQ(platform::create_window(page, 0, {0, 0, 1, 1}), nullptr);
  const HWND next = platform::create_window(nullptr, 0, {0, 0, 1, 1});
  // Since handles are not reused, a stale handle can never reach a newer window.
  EXPECT_NE(next, page) << "handles are not reused";
  EXPECT_NE(next, sheet);
  DestroyWindow(next);
}

}  // namespace
