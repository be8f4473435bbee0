// Sessions of the installed, running service as a client makes them, for
// the tests against it: open, settings, lock, the Reads of a page, unlock,
// close, each session on a new object of the service's class.
#pragma once

#include "mk900/qrmhal.h"
#include "platform/com_ptr.h"
#include "service/testing/running_service_fixture.h"

namespace servicetest {

// The page a new session scans: letter at 100 dpi in grey.
inline constexpr LONG kPageLines = 1100;

class PageSessionTest : public RunningServiceTest {
 protected:
  // A new session that opened the device, chose `stream` at `dpi` and
  // locked it; null when the object cannot be made.
  static platform::ComPtr<IQRMHAL> OpenLockedSession(const char16_t* stream, int dpi);
  // The lines of one page read by `object`'s open and locked session, with
  // a Read again whenever the ring filled first; a failed Read ends it with
  // what came so far.
  static LONG ReadPage(IQRMHAL* object);
  // A new session's page: its lines (-1 when no object could be made).
  static LONG ScanPageInNewSession();
};

}  // namespace servicetest
