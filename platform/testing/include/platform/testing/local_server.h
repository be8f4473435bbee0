// The body of the build's test local servers: what a plain local server does
// from its registration to its end.
#pragma once

#include "platform/com_interfaces.h"
#include "platform/types.h"

namespace platform::testing {

// Registers `factory` for `clsid` (CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE)
// from the calling thread, which must be a single-threaded apartment, and
// runs its message loop until WM_QUIT: when the server-process count returns
// to zero and is still zero when the loop comes to the quit (with
// `end_with_last_client`), or, left alone by a failed test, once
// `abandoned_after_ms` has passed; then revokes the class and runs the
// run-downs of the connections that closed, so that no object of the class
// is held when it returns. 0 when it served; 1 when the class could not be
// registered, said on stderr under the name `program`.
int serve_class(const char* program, REFCLSID clsid, IUnknown& factory, DWORD abandoned_after_ms,
                bool end_with_last_client = true);

}  // namespace platform::testing
