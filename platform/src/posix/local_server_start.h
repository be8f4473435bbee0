// Reaching a class's local server: connect to its endpoint, or start the
// server and wait for the endpoint (see local_activation.h).
#pragma once

#include "platform/unix_socket.h"

namespace platform::detail {

// A connection to the server that registered `clsid`. Starts at most one
// server at a time per class (a lock file beside the endpoint, waited on
// within a bound), and first waits for a server in its last moments to give
// up its registration. In a shared root only the root's owner's and the
// administrator's processes use the lock files (com_channel.h).
HRESULT connect_or_start(REFCLSID clsid, UniqueFd& out);

}  // namespace platform::detail
