// Recovery of a device left mid-page by a holder that died.
//
// Every page a device scans runs inside its scan job's bracket: the device
// mutex is held from before the job's first command until after the RELEASE
// UNIT that ends the page. A process that dies inside the bracket leaves the
// device scanning a page that nobody will read; the device then refuses SET
// WINDOW and SCAN as out of sequence (sense 2C/00, error 123) until RELEASE
// UNIT ends that page. The mutex tells the next holder nothing when the dead
// process was its only holder (the named object went with it), so the job
// recognises the device's own answer instead.
#pragma once

#include "cmddriver/io_object.h"
#include "cmddriver/records.h"
#include "platform/types.h"

namespace cmddriver {

// SET WINDOW for the first page of a job that holds the device mutex. When
// the device answers that a page is still in progress, that page belongs to
// no live holder: RELEASE UNIT 0 discards it and the window is set once more.
// TRUE when the window is set; FALSE with gErrorCode otherwise.
BOOL SetFirstPageWindow(CIoObject& io, const ScanParam& param);

// The first command of a duplex job on a unit that scans the rear side in a
// pass of its own. Such a unit holds each sheet whose front it scanned,
// turned over, until the rear pass's SCAN takes it; a holder that died
// between the two passes leaves that sheet there, and the job's first SCAN
// would take it for a front. RELEASE UNIT 1 cancels that feed (and ends a
// page still in progress), so that the job starts with the tray's next
// sheet. TRUE when the unit took it; FALSE with gErrorCode otherwise.
BOOL ReleaseHeldSheet(CIoObject& io);

}  // namespace cmddriver
