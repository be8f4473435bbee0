// The stand-in's way to the units: one open connection per ASPI target,
// kept from the first request on; a connection whose transport failed is
// dropped, and the next request opens the target again.
//
// The layer holds each execute-command request from its arrival (hold) to
// the end of its execution, so that an abort request finds it: a held
// request not yet running is skipped when its turn comes, a running one
// has its target's transfer cancelled; either ends with ASPI_SS_ABORTED.
#pragma once

#include "platform/device/aspi.h"

namespace wnaspi32 {

// The request is the layer's from here until execute() has filled it.
void hold(platform::AspiExecRequest& request);

// Runs a held execute-command request whole on the target it addresses and
// fills its status, host-adapter status, target status and sense; the
// layer lets it go before returning.
void execute(platform::AspiExecRequest& request);

// Ends the held request at `request`; false when the layer holds none there.
bool abort(const platform::AspiExecRequest* request);

// Closes every connection (the library's unload).
void close_targets();

}  // namespace wnaspi32
