// Ctrl-C and SIGTERM in the host, through the console control handler
// (which runs on a thread of its own): the request is recorded, the stop
// event is set for a wait on the button events, the stop is handed on to
// what a Forward names, and WM_QUIT is posted to the main thread, which
// ends a START that pumps the thread's messages.
#pragma once

#include <atomic>
#include <functional>

#include "platform/event.h"
#include "platform/types.h"

namespace launcherhost {

class StopRequest {
 public:
  // Registers the handler for the calling (main) thread; one at a time.
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  bool requested() const { return requested_.load(); }
  // The request as a flag, for what looks at it (scantool::BusyWait).
  const std::atomic<bool>& flag() const { return requested_; }
  // Set once a stop is requested (manual reset).
  platform::Event& event() { return event_; }

  // While it lives, the stop is handed on with `forward`, once: on the
  // handler's thread as the stop comes, or at once when it came before.
  // Nothing is handed on outside its life: its end waits for a forward
  // under way. One at a time.
  class Forward {
   public:
    Forward(StopRequest& request, std::function<void()> forward);
    ~Forward();
    Forward(const Forward&) = delete;
    Forward& operator=(const Forward&) = delete;

   private:
    StopRequest& request_;
  };

 private:
  static BOOL handle(DWORD ctrl_type);

  std::atomic<bool> requested_{false};
  platform::Event event_;
  DWORD thread_;
  std::function<void()> forward_;  // empty outside a Forward, and once run
};

}  // namespace launcherhost
