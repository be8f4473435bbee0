// Process-wide state of the command driver. Apart from the error code, which
// the scan job's threads set too, this state has no lock: the C API calls of
// a process must not overlap.
#pragma once

#include <atomic>

#include "cmddriver/device_record.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/records.h"
#include "platform/types.h"

// Last error of the driver (error_codes.h), set by the application's calls
// and by the scan job's threads alike.
extern std::atomic<DWORD> gErrorCode;
// Access-control state: 0 idle, 1 command, 2 scan job.
extern DWORD gCtrlState;
inline constexpr DWORD CTRL_IDLE = 0;
inline constexpr DWORD CTRL_COMMAND = 1;
inline constexpr DWORD CTRL_JOB = 2;

// Name of the selected device (at most 255 characters and the terminator).
inline constexpr size_t kSelectedDeviceSize = 256;
extern char gSelectedDevice[kSelectedDeviceSize];
// The device-list record that matched gSelectedDevice.
extern DevInfoEx pSelectedDevice;

// Driver-wide values set by the scanner-class constructors.
extern DWORD gMinResolution;      // dpi
extern DWORD gLampWarmUpSeconds;  // seconds a warming lamp is reported without asking

// Valid bytes of the transfer that ended a page (end-of-page sense data).
extern DWORD gEOPTransfer;

// Interface path of the selected device, filled by the transports.
inline constexpr size_t kDevicePathSize = 260;
extern char gCurrentDevicePath[kDevicePathSize];

// Number of scan jobs started by this process; names the raw dumps of a job.
extern DWORD gScanJobCount;
