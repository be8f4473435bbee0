#include "platform/testing/local_server.h"

#include <cstdio>

#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace platform::testing {

int serve_class(const char* program, REFCLSID clsid, IUnknown& factory, DWORD abandoned_after_ms) {
  const DWORD main_thread = current_thread_id();
  set_server_process_zero_hook([main_thread] { PostThreadMessage(main_thread, WM_QUIT, 0, 0); });
  Event finished = Event::create(true, false);
  Thread watchdog;
  watchdog.start([&] {
    if (finished.wait(abandoned_after_ms) == WAIT_TIMEOUT) PostThreadMessage(main_thread, WM_QUIT, 0, 0);
    return DWORD{0};
  });
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: cannot register the class object: 0x%08X\n", program, static_cast<unsigned>(hr));
  } else {
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    CoRevokeClassObject(cookie);
  }
  finished.set();
  watchdog.join();
  set_server_process_zero_hook({});
  return FAILED(hr) ? 1 : 0;
}

}  // namespace platform::testing
