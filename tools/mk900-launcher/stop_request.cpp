#include "stop_request.h"

#include <mutex>
#include <utility>

#include "platform/console_control.h"
#include "platform/message_queue.h"
#include "platform/process.h"

namespace launcherhost {
namespace {

// Guards the request the handler serves and its forward: the handler runs
// on the dispatching thread, which may have taken it from the list just
// before the request went.
std::mutex g_mutex;
StopRequest* g_request = nullptr;

}  // namespace

StopRequest::StopRequest() : event_(platform::Event::create(true, false)), thread_(platform::current_thread_id()) {
  {
    std::lock_guard lock(g_mutex);
    g_request = this;
  }
  SetConsoleCtrlHandler(&StopRequest::handle, TRUE);
}

StopRequest::~StopRequest() {
  SetConsoleCtrlHandler(&StopRequest::handle, FALSE);
  std::lock_guard lock(g_mutex);
  g_request = nullptr;
}

BOOL StopRequest::handle(DWORD) {
  std::lock_guard lock(g_mutex);
  StopRequest* request = g_request;
  if (!request) return FALSE;
  request->requested_.store(true);
  request->event_.set();
  if (request->forward_) std::exchange(request->forward_, nullptr)();
  PostThreadMessage(request->thread_, WM_QUIT, 0, 0);
  return TRUE;
}

// The request is looked at under the lock that the handler takes before
// recording it: a stop is handed on either here or by the handler.
StopRequest::Forward::Forward(StopRequest& request, std::function<void()> forward) : request_(request) {
  std::lock_guard lock(g_mutex);
  if (request_.requested()) {
    forward();
  } else {
    request_.forward_ = std::move(forward);
  }
}

StopRequest::Forward::~Forward() {
  std::lock_guard lock(g_mutex);
  request_.forward_ = nullptr;
}

}  // namespace launcherhost
