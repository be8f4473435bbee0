#include "platform/testing/local_server.h"

#include <cstdio>

#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace platform::testing {
namespace {

// WM_QUIT's wParam: why the loop was asked to end.
constexpr WPARAM kLastClientGone = 0;
constexpr WPARAM kAbandoned = 1;

// Whether the server-process count is zero now: a client that came back
// between the last release and the loop's turn (its creation queued before
// the quit) keeps the server running. The count is only read by raising it:
// one means it was zero.
bool still_idle() {
  const bool idle = CoAddRefServerProcess() == 1;
  CoReleaseServerProcess();
  return idle;
}

}  // namespace

int serve_class(const char* program, REFCLSID clsid, IUnknown& factory, DWORD abandoned_after_ms,
                bool end_with_last_client) {
  const DWORD main_thread = current_thread_id();
  if (end_with_last_client) {
    set_server_process_zero_hook([main_thread] { PostThreadMessage(main_thread, WM_QUIT, kLastClientGone, 0); });
  }
  Event finished = Event::create(true, false);
  Thread watchdog;
  watchdog.start([&] {
    if (finished.wait(abandoned_after_ms) == WAIT_TIMEOUT) PostThreadMessage(main_thread, WM_QUIT, kAbandoned, 0);
    return DWORD{0};
  });
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: cannot register the class object: 0x%08X\n", program, static_cast<unsigned>(hr));
  } else {
    MSG msg;
    for (;;) {
      const BOOL got = GetMessage(&msg, nullptr, 0, 0);
      if (got > 0) {
        DispatchMessage(&msg);
      } else if (got < 0 || !end_with_last_client || msg.wParam == kAbandoned || still_idle()) {
        break;
      }
    }
    CoRevokeClassObject(cookie);
    // The run-downs of the connections the revocation closed release what
    // their clients still held while what those objects use still lives.
    while (PeekMessage(&msg, nullptr, kCallDeliveryMessage, kCallDeliveryMessage, PM_REMOVE)) DispatchMessage(&msg);
  }
  finished.set();
  watchdog.join();
  if (end_with_last_client) set_server_process_zero_hook({});
  return FAILED(hr) ? 1 : 0;
}

}  // namespace platform::testing
