// The stand-in's own thread for requests it answers pending: each is run
// whole in turn, then its event is signalled. The thread starts with the
// first such request and is joined by stop_completions (the library's
// unload), after it has completed every request handed to it.
#pragma once

#include "platform/device/aspi.h"
#include "platform/event.h"

namespace wnaspi32 {

// Queues `request` for completion; `done` (a handle of the caller's event)
// is signalled once the request holds its final status.
void complete_later(platform::AspiExecRequest& request, platform::Event done);

// Completes what is queued and joins the thread.
void stop_completions();

}  // namespace wnaspi32
