// Windows of a native host, as far as code that puts its own widgets into a
// host's dialog meets them: an in-process tree of window records standing
// in for the host's windows (a property sheet, its tab control, its pages
// and buttons). There is no display and nothing is drawn: a record is a
// rectangle with a parent, a control id, a message procedure and an
// observer.
//
// - Rectangles are screen rectangles, right and bottom exclusive. A
//   record's client area is its whole rectangle, so a child's position
//   (SetWindowPos, ScreenToClient) counts from its parent's top-left
//   corner, and moving a window moves its descendants with it.
// - SetWindowPos takes SWP_NOMOVE, SWP_NOSIZE, SWP_NOZORDER and
//   SWP_SHOWWINDOW; there is no z-order and no visibility, so the last two
//   change nothing. A negative size counts as 0.
// - SendMessage calls the procedure the record's maker set; a record
//   without one answers 0, as DefWindowProc does for the messages used here.
// - LockWindowUpdate and InvalidateRect change nothing on screen; they are
//   recorded (window_updates) for tests. One window is locked at a time: a
//   second lock fails until LockWindowUpdate(nullptr) unlocks.
// - A record's observer is told, after the change, when the record's
//   rectangle changed: it was moved or sized, or an ancestor was moved.
//   Something that follows a record on screen (a toolkit's own window) sets
//   it, and may keep the toolkit window's id in the record (native_window).
// - Handles are never reused: a handle of a destroyed window fails with
//   ERROR_INVALID_WINDOW_HANDLE.
//
// The records belong to one thread, the host's GUI thread: they are made,
// used and destroyed there, and procedures and observers run there.
//
// The Windows calls keep their names in the global namespace.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/message_queue.h"
#include "platform/types.h"

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;

  friend bool operator==(const RECT&, const RECT&) = default;
};

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;

// GetWindow: the first child, or the next sibling in creation order.
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_CHILD = 5;

// GetSystemMetrics: the frame of a dialog box, 3 pixels each way.
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;

// A property sheet's answer is its tab control's handle.
inline constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

BOOL IsWindow(HWND window);
// The parent; null for a top-level window or a bad handle.
HWND GetParent(HWND window);
// The child with control id `id`; null when there is none.
HWND GetDlgItem(HWND dialog, int id);
// GW_CHILD or GW_HWNDNEXT; null when there is no such window.
HWND GetWindow(HWND window, UINT command);
BOOL GetWindowRect(HWND window, RECT* rect);
// Moves the window to (x, y) of its parent's client area (the screen for a
// top-level window) and sizes it to cx by cy, unless SWP_NOMOVE or
// SWP_NOSIZE says otherwise. `insert_after` is ignored.
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// Screen coordinates to the window's client coordinates.
BOOL ScreenToClient(HWND window, POINT* point);
LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Locks `window` (null: unlocks the locked one).
BOOL LockWindowUpdate(HWND window);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
int GetSystemMetrics(int index);
// Destroys the window and its descendants.
BOOL DestroyWindow(HWND window);

namespace platform {

// A new window: a child of `parent` (a top-level window when null) with
// control id `control_id`, at the screen rectangle `rect`. Null, with
// ERROR_INVALID_WINDOW_HANDLE, for a parent that is no window.
HWND create_window(HWND parent, int control_id, const RECT& rect);

using WindowProcedure = std::function<LRESULT(HWND window, UINT message, WPARAM wparam, LPARAM lparam)>;
using WindowObserver = std::function<void(HWND window)>;
// Replace the window's procedure or observer (an empty one removes it).
BOOL set_window_procedure(HWND window, WindowProcedure procedure);
BOOL set_window_observer(HWND window, WindowObserver observer);
// The id of another toolkit's window that the record stands for; 0 when
// none was set.
BOOL set_native_window(HWND window, uintptr_t native);
uintptr_t native_window(HWND window);

// What LockWindowUpdate and InvalidateRect did, in order.
struct WindowUpdate {
  enum class Kind { lock, unlock, invalidate };
  Kind kind;
  HWND window;  // unlock: the window that was locked

  friend bool operator==(const WindowUpdate&, const WindowUpdate&) = default;
};
std::vector<WindowUpdate> window_updates();
void clear_window_updates();

}  // namespace platform
