// Ctrl-C and SIGTERM in the host, through the console control handler
// (which runs on a thread of its own): the request is recorded, the stop
// event is set for a wait on the button events, and WM_QUIT is posted to the
// main thread, which ends a START that pumps the thread's messages.
#pragma once

#include <atomic>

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
  // The request as a flag, for what hands it on (scantool::CancelForwarder).
  const std::atomic<bool>& flag() const { return requested_; }
  // Set once a stop is requested (manual reset).
  platform::Event& event() { return event_; }

 private:
  static BOOL handle(DWORD ctrl_type);

  std::atomic<bool> requested_{false};
  platform::Event event_;
  DWORD thread_;
};

}  // namespace launcherhost
