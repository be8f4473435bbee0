#include "stop_request.h"

#include <utility>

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
  {
    std::lock_guard lock(request->forward_mutex_);
    if (request->forward_) std::exchange(request->forward_, nullptr)();
  }
  PostThreadMessage(request->thread_, WM_QUIT, 0, 0);
  return TRUE;
}

// The request is looked at under the lock that the handler takes after
// recording it: a stop is handed on either here or by the handler.
StopRequest::Forward::Forward(StopRequest& request, std::function<void()> forward) : request_(request) {
  std::lock_guard lock(request_.forward_mutex_);
  if (request_.requested()) {
    forward();
  } else {
    request_.forward_ = std::move(forward);
  }
}

StopRequest::Forward::~Forward() {
  std::lock_guard lock(request_.forward_mutex_);
  request_.forward_ = nullptr;
}

}  // namespace launcherhost
