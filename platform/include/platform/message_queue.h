// Thread message queues: what makes a thread a single-threaded apartment.
//
// A thread gets its queue when it calls CoInitializeEx with
// COINIT_APARTMENTTHREADED or one of PeekMessage, GetMessage and
// MsgWaitForMultipleObjects; the queue lasts as long as the thread. It holds,
// in arrival order:
// - posted thread messages (PostThreadMessage from any thread; WM_QUIT ends
//   a GetMessage loop);
// - call deliveries: incoming calls to the apartment's objects and the
//   release of objects whose client went away, queued by deliver_call()
//   while the thread is a single-threaded apartment. They show as messages
//   numbered kCallDeliveryMessage, and DispatchMessage runs them.
//
// There are no windows: the HWND arguments are accepted (null or not) and
// every message is the thread's own. A message in the queue wakes a wait
// like a signalled object does, in this process's waits on any objects.
//
// Names of the Windows calls stay in the global namespace, as the system's
// code uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/caller_identity.h"
#include "platform/com_interfaces.h"
#include "platform/com_ptr.h"
#include "platform/types.h"
#include "platform/waitable.h"

using HWND = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

// PeekMessage: take the message out of the queue, or leave it there.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// MsgWaitForMultipleObjects: any non-zero mask wakes for a queue that is not
// empty, as QS_ALLINPUT does.
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// Queues a message for thread `thread_id`; FALSE with ERROR_INVALID_THREAD_ID
// when that thread has no queue.
BOOL PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam);
// Looks for the first message numbered from `filter_min` to `filter_max` (0
// and 0 take any) without waiting; TRUE and *msg filled when there is one,
// taken out with PM_REMOVE.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Waits for and takes the first message in the range: 0 for WM_QUIT, -1 for
// a null `msg`, else a positive value.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max);
// Translates keyboard messages into character messages; there are no
// keyboard messages here, so it does nothing and returns FALSE.
BOOL TranslateMessage(const MSG* msg);
// Runs the call delivery that PeekMessage or GetMessage took; a posted
// thread message has nobody to go to and is passed over. Returns 0.
LRESULT DispatchMessage(const MSG* msg);
// wait_for_any over `handles` that also ends, with WAIT_OBJECT_0 + count,
// while the thread's queue holds any message (with a non-zero `wake_mask`),
// not only one that arrived since the last look. `wait_all` must be FALSE;
// at most kMaximumWaitObjects - 1 handles.
DWORD MsgWaitForMultipleObjects(DWORD count, platform::Waitable* const* handles, BOOL wait_all, DWORD timeout_ms,
                                DWORD wake_mask);

namespace platform {

// The message number under which a call delivery shows in the queue.
inline constexpr UINT kCallDeliveryMessage = 0xC000;

// One incoming call (or the release of a gone client's objects) for an
// apartment's thread.
struct CallDelivery {
  // The called object: the runtime holds this reference until the call has
  // returned, so that a release arriving in a nested call never destroys an
  // object whose call is still on the stack.
  ComPtr<IUnknown> target;
  // What caller_identity() answers while the call runs.
  CallerIdentity caller;
  std::function<void()> run;
};

// Queues `delivery` for the single-threaded apartment of thread `thread_id`.
// FALSE with ERROR_INVALID_THREAD_ID (and the delivery dropped) when that
// thread is not one.
BOOL deliver_call(DWORD thread_id, CallDelivery delivery);

// The pumping wait of a single-threaded apartment: waits like wait_for_any
// for one of `objects` while it runs the call deliveries queued for this
// thread, nested in the caller. When it ran one it returns WAIT_OBJECT_0 +
// objects.size(), so that the caller can count the time left and wait again.
// Posted thread messages stay queued for the thread's own loop and do not
// wake it. On a thread without a queue it is a plain wait.
DWORD pumping_wait(std::span<Waitable* const> objects, DWORD timeout_ms);

}  // namespace platform
