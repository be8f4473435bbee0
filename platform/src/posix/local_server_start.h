// Reaching a class's local server: connect to its endpoint, or start the
// server and wait for the endpoint (see local_activation.h).
#pragma once

#include "platform/unix_socket.h"

namespace platform::detail {

// A connection to the server that registered `clsid`. Starts at most one
// server at a time per class (a lock file beside the endpoint), and first
// waits for a server in its last moments to give up its registration.
HRESULT connect_or_start(REFCLSID clsid, UniqueFd& out);

}  // namespace platform::detail
