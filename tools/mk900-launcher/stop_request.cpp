#include "stop_request.h"

#include "platform/console_control.h"
#include "platform/message_queue.h"
#include "platform/process.h"

namespace launcherhost {
namespace {

std::atomic<StopRequest*> g_request{nullptr};

}  // namespace

StopRequest::StopRequest() : event_(platform::Event::create(true, false)), thread_(platform::current_thread_id()) {
  g_request.store(this);
  SetConsoleCtrlHandler(&StopRequest::handle, TRUE);
}

StopRequest::~StopRequest() {
  SetConsoleCtrlHandler(&StopRequest::handle, FALSE);
  g_request.store(nullptr);
}

BOOL StopRequest::handle(DWORD) {
  StopRequest* request = g_request.load();
  if (!request) return FALSE;
  request->requested_.store(true);
  request->event_.set();
  PostThreadMessage(request->thread_, WM_QUIT, 0, 0);
  return TRUE;
}

}  // namespace launcherhost
