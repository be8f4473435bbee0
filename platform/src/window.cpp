/*
 * Emulates a set of Win32 window calls over an in-process table of records keyed by handle value,
 * with no native windows behind the handles. Each record stores its rectangle relative to its
 * parent, and origin() sums the chain of offsets to get screen coordinates. Moving a window
 * notifies the observers of it and of all its descendants; resizing alone notifies only that
 * window. Lock and invalidate calls append to an update log that window_updates() copies out and
 * clear_window_updates() empties.
 */
#include "platform/window.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// One window: its place in the tree and its rectangle, kept relative to
// the parent's top-left corner so that descendants move with it.
struct Record {
  // 0 means a top-level window; handle ids start at 1, so 0 never names a record.
  uintptr_t parent = 0;
  int control_id = 0;
  LONG x = 0;
  LONG y = 0;
  LONG width = 0;
  LONG height = 0;
  std::vector<uintptr_t> children;  // in creation order
  platform::WindowProcedure procedure;
  platform::WindowObserver observer;
  uintptr_t native = 0;
};

struct Windows {
  std::map<uintptr_t, Record> records;
  // Only grows, so a destroyed window's handle is never given out again and IsWindow on it stays
  // FALSE.
  uintptr_t next = 1;
  // At most one window is locked at a time.
  HWND locked = nullptr;
  std::vector<platform::WindowUpdate> updates;
};

Windows& windows() {
  static Windows state;
  return state;
}

// The map key is the handle itself, cast; nothing is ever dereferenced through it.
uintptr_t id_of(HWND window) { return reinterpret_cast<uintptr_t>(window); }
HWND handle_of(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// The record of `window`; null, with the error set, when there is none.
Record* find(HWND window) {
  const auto found = windows().records.find(id_of(window));
  if (found == windows().records.end()) {
    platform::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return &found->second;
}

// The screen position of the record's client area.
POINT origin(const Record& record) {
  POINT point{record.x, record.y};
  // Walks up until a top-level parent; e.g. a child at (5, 7) under a top-level window at (100,
  // 50) lies at (105, 57).
  for (uintptr_t up = record.parent; up != 0;) {
    const Record& parent = windows().records.at(up);
    point.x += parent.x;
    point.y += parent.y;
    up = parent.parent;
  }
  return point;
}

// `id` and its descendants, in tree order.
void collect(uintptr_t id, std::vector<uintptr_t>& ids) {
  ids.push_back(id);
  // Pre-order: a parent comes before its children, and recursion depth equals the tree's depth.
  for (uintptr_t child : windows().records.at(id).children) collect(child, ids);
}

// Tells the observers of `ids` that their rectangles changed. They are
// taken first: an observer may change the tree.
void notify(const std::vector<uintptr_t>& ids) {
  std::vector<std::pair<HWND, platform::WindowObserver>> observers;
  for (uintptr_t id : ids) {
    const auto found = windows().records.find(id);
    if (found != windows().records.end() && found->second.observer) {
      observers.emplace_back(handle_of(id), found->second.observer);
    }
  }
  // Calls the copies, so an observer that destroys a window leaves this loop unharmed.
  for (const auto& [window, observer] : observers) observer(window);
}

}  // namespace

BOOL IsWindow(HWND window) { return windows().records.count(id_of(window)) ? TRUE : FALSE; }

HWND GetParent(HWND window) {
  const Record* record = find(window);
  return record ? handle_of(record->parent) : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  const Record* record = find(dialog);
  if (!record) return nullptr;
  for (uintptr_t child : record->children) {
    // With duplicate control ids, the earliest created child wins.
    if (windows().records.at(child).control_id == id) return handle_of(child);
  }
  return nullptr;
}

HWND GetWindow(HWND window, UINT command) {
  const Record* record = find(window);
  if (!record) return nullptr;
  if (command == GW_CHILD) return record->children.empty() ? nullptr : handle_of(record->children.front());
  // Only GW_CHILD and GW_HWNDNEXT are answered; a top-level window has no next sibling here.
  if (command != GW_HWNDNEXT || record->parent == 0) return nullptr;
  const std::vector<uintptr_t>& siblings = windows().records.at(record->parent).children;
  const auto at = std::find(siblings.begin(), siblings.end(), id_of(window));
  return at + 1 == siblings.end() ? nullptr : handle_of(*(at + 1));
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  const Record* record = find(window);
  if (!record || !rect) return FALSE;
  const POINT corner = origin(*record);
  *rect = {corner.x, corner.y, corner.x + record->width, corner.y + record->height};
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  Record* record = find(window);
  if (!record) return FALSE;
  // Counts as a change only when a value differs, so repeating the same position notifies nobody;
  // negative sizes clamp to 0 (cx = -4 stores 0).
  const bool move = !(flags & SWP_NOMOVE) && (record->x != x || record->y != y);
  const bool size = !(flags & SWP_NOSIZE) && (record->width != std::max(cx, 0) || record->height != std::max(cy, 0));
  if (move) {
    record->x = x;
    record->y = y;
  }
  if (size) {
    record->width = std::max(cx, 0);
    record->height = std::max(cy, 0);
  }
  std::vector<uintptr_t> changed;
  // Descendants are stored relative to this window, so a move shifts all their screen rectangles;
  // a resize alone leaves them in place.
  if (move) {
    collect(id_of(window), changed);
  } else if (size) {
    changed.push_back(id_of(window));
  }
  // Runs after the record is updated, so observers read the new rectangle.
  notify(changed);
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  const Record* record = find(window);
  if (!record || !point) return FALSE;
  const POINT corner = origin(*record);
  point->x -= corner.x;
  point->y -= corner.y;
  return TRUE;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const Record* record = find(window);
  if (!record || !record->procedure) return 0;
  // A copy: the procedure may destroy its window.
  const platform::WindowProcedure procedure = record->procedure;
  return procedure(window, message, wparam, lparam);
}

BOOL LockWindowUpdate(HWND window) {
  Windows& state = windows();
  // A null window ends the current lock, logging the handle that held it.
  if (!window) {
    if (!state.locked) return FALSE;
    state.updates.push_back({platform::WindowUpdate::Kind::unlock, std::exchange(state.locked, nullptr)});
    return TRUE;
  }
  // Locks do not nest: a second lock fails and logs nothing.
  if (!find(window) || state.locked) return FALSE;
  state.locked = window;
  state.updates.push_back({platform::WindowUpdate::Kind::lock, window});
  return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  if (!find(window)) return FALSE;
  windows().updates.push_back({platform::WindowUpdate::Kind::invalidate, window});
  return TRUE;
}

int GetSystemMetrics(int index) {
  constexpr int kDialogFrame = 3;
  return index == SM_CXDLGFRAME || index == SM_CYDLGFRAME ? kDialogFrame : 0;
}

BOOL DestroyWindow(HWND window) {
  Record* record = find(window);
  if (!record) return FALSE;
  Windows& state = windows();
  // Detached from the parent first; then the whole subtree is erased, ids taken before any erase.
  if (record->parent != 0) std::erase(state.records.at(record->parent).children, id_of(window));
  std::vector<uintptr_t> gone;
  collect(id_of(window), gone);
  for (uintptr_t id : gone) {
    // The lock goes with the window, with no unlock entry in the log.
    if (state.locked == handle_of(id)) state.locked = nullptr;
    state.records.erase(id);
  }
  return TRUE;
}

namespace platform {

HWND create_window(HWND parent, int control_id, const RECT& rect) {
  Windows& state = windows();
  Record record;
  // `rect` is in screen coordinates; e.g. parent origin (100, 50) and rect left 110, top 60 give x
  // = 10, y = 10. An inverted rect gives size 0.
  POINT corner{0, 0};
  if (parent) {
    const Record* above = find(parent);
    if (!above) return nullptr;
    corner = origin(*above);
    record.parent = id_of(parent);
  }
  record.control_id = control_id;
  record.x = rect.left - corner.x;
  record.y = rect.top - corner.y;
  record.width = std::max<LONG>(rect.right - rect.left, 0);
  record.height = std::max<LONG>(rect.bottom - rect.top, 0);
  const uintptr_t id = state.next++;
  state.records.emplace(id, std::move(record));
  // Appended last, so GW_CHILD gives the earliest created child.
  if (parent) state.records.at(id_of(parent)).children.push_back(id);
  return handle_of(id);
}

BOOL set_window_procedure(HWND window, WindowProcedure procedure) {
  Record* record = find(window);
  if (!record) return FALSE;
  record->procedure = std::move(procedure);
  return TRUE;
}

BOOL set_window_observer(HWND window, WindowObserver observer) {
  Record* record = find(window);
  if (!record) return FALSE;
  record->observer = std::move(observer);
  return TRUE;
}

BOOL set_native_window(HWND window, uintptr_t native) {
  Record* record = find(window);
  if (!record) return FALSE;
  record->native = native;
  return TRUE;
}

uintptr_t native_window(HWND window) {
  const Record* record = find(window);
  return record ? record->native : 0;
}

// A copy: later calls do not change what the caller holds.
std::vector<WindowUpdate> window_updates() { return windows().updates; }

void clear_window_updates() { windows().updates.clear(); }

}  // namespace platform
