// The command driver's error codes: the values of its last error, which the
// C API's failing calls leave behind and GetScannerStatus and
// GetScannerStatusEx report. Callers of the library compare against these
// names; the translation of device sense data into them is a table of the
// driver's own.
#pragma once

#include "platform/types.h"

inline constexpr DWORD kErrDeviceNotReady = 101;       // sense key "not ready"
inline constexpr DWORD kErrNoPaper = 105;              // no paper at the selected source
inline constexpr DWORD kErrAccessoryNotReady = 107;    // the scan method's accessory is not ready
inline constexpr DWORD kErrBadParameter = 116;         // zero geometry, a mode the device does not offer
inline constexpr DWORD kErrScanModeUnknown = 117;      // a scan mode the window cannot express
inline constexpr DWORD kErrNoRawData = 120;            // the device keeps no raw data
inline constexpr DWORD kErrNotSupported = 123;         // not served by this device family
inline constexpr DWORD kErrNoDevice = 129;             // no transport, or the device did not answer
inline constexpr DWORD kErrBusy = 150;                 // a scan job owns the device, or its lock timed out
inline constexpr DWORD kErrBadValue = 151;             // a value off the device's bound or range
inline constexpr DWORD kErrNoMemory = 152;             // memory could not be allocated
inline constexpr DWORD kErrScsiRequest = 154;          // a SCSI request failed
inline constexpr DWORD kErrButtonWait = 155;           // the button wait could not be started
inline constexpr DWORD kErrDeviceAbort = 158;          // the device aborted the command (sense byte 2 0x45)
inline constexpr DWORD kErrDeviceAbortOther = 159;     // the device aborted the command otherwise
inline constexpr DWORD kErrRegisterLocked = 163;       // the device refuses register writes
inline constexpr DWORD kErrLampNotReady = 164;         // the lamp warms up (and is switched on when off)
inline constexpr DWORD kErrFirmwareFileMissing = 166;  // the firmware file to download is missing
inline constexpr DWORD kErrLampFailure = 178;          // the lamp cannot be turned on
inline constexpr DWORD kErrEndOfPage = 184;            // the page ended before the transfer did
inline constexpr DWORD kErrMultifeed = 187;            // the feeder took more than one sheet
inline constexpr DWORD kErrNoFeeder = 188;             // the feeder status says no feeder is attached
inline constexpr DWORD kErrEndOfPageMultifeed = 189;   // both of the two above
inline constexpr DWORD kErrResource = 250;             // a thread, lock, event or spool file could not be made
// The device's own error numbers: this one and all above.
inline constexpr DWORD kErrDeviceErrorFirst = 2000;
inline constexpr DWORD kErrFlashAreaNotFound = 2005;  // the device lists no flash area of the type asked for
inline constexpr DWORD kErrDeviceStatus2500 = 2500;   // a device error number the framed transport passes on

// The device aborted the command; in a sheet-feed job the feed is cancelled.
constexpr bool is_device_abort(DWORD code) { return code == kErrDeviceAbort || code == kErrDeviceAbortOther; }
// A device's own error number.
constexpr bool is_device_error(DWORD code) { return code >= kErrDeviceErrorFirst; }
// The page ended (end of page, with or without a multifeed).
constexpr bool is_end_of_page(DWORD code) { return code == kErrEndOfPage || code == kErrEndOfPageMultifeed; }
// The device fed more than one sheet (with or without the end of page).
constexpr bool is_multifeed(DWORD code) { return code == kErrMultifeed || code == kErrEndOfPageMultifeed; }
