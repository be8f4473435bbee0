#include "cmddriver/job/job_recovery.h"

#include "cmddriver/debug_log.h"
#include "cmddriver/driver_state.h"

namespace cmddriver {

BOOL SetFirstPageWindow(CIoObject& io, const ScanParam& param) {
  if (io.SetWin(&param, 0)) return TRUE;
  // The out-of-sequence sense has no entry of its own in the sense table.
  if (gErrorCode != kErrNotSupported) return FALSE;
  DebugPrint(1, "SetFirstPageWindow: the device is still in a page of an earlier holder; RELEASE UNIT ends it");
  if (!io.ReleaseCmd(0)) return FALSE;
  return io.SetWin(&param, 0);
}

BOOL ReleaseHeldSheet(CIoObject& io) {
  DebugPrint(3, "ReleaseHeldSheet: a sheet an earlier holder left turned over on the unit leaves it: RELEASE UNIT 1");
  return io.ReleaseCmd(1);
}

}  // namespace cmddriver
