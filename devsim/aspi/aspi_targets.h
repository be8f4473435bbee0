// The stand-in's way to the units: one open connection per ASPI target,
// kept from the first request on; a connection whose transport failed is
// dropped, and the next request opens the target again.
#pragma once

#include "platform/device/aspi.h"

namespace wnaspi32 {

// Runs an execute-command request whole on the target it addresses and
// fills its status, host-adapter status, target status and sense.
void execute(platform::AspiExecRequest& request);

// Closes every connection (the library's unload).
void close_targets();

}  // namespace wnaspi32
