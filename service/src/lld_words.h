// The control words the scanner object sends to the low-level driver
// library's Control, the library's error codes it acts on, and the event
// types of the session-event word.
#pragma once

#include "platform/types.h"

inline constexpr DWORD kLLDGetScanners = 0x20000003;
inline constexpr DWORD kLLDOpen = 0x48000004;  // no handle; XML in the path, 8-byte handle out
inline constexpr DWORD kLLDLock = 0x90000001;  // 4-byte wait in ms
inline constexpr DWORD kLLDUnlock = 0x80000002;
inline constexpr DWORD kLLDClose = 0x80000005;
inline constexpr DWORD kLLDStatus = 0x88000008;
inline constexpr DWORD kLLDInfo = 0xA0000009;
inline constexpr DWORD kLLDPollSensor = 0xC800000A;
inline constexpr DWORD kLLDGetSupported = 0xA000000B;
inline constexpr DWORD kLLDGetCurrent = 0xA000000C;
inline constexpr DWORD kLLDSetCurrent = 0xC000000D;
inline constexpr DWORD kLLDResetSettings = 0xA000000E;
inline constexpr DWORD kLLDResetHardware = 0x8000000F;
inline constexpr DWORD kLLDCancel = 0x80000010;
inline constexpr DWORD kLLDFirmwareVersion = 0xA0000011;
inline constexpr DWORD kLLDWriteFirmware = 0xD0000012;
inline constexpr DWORD kLLDPollButton = 0xC8000013;
inline constexpr DWORD kLLDExecControl = 0xD0000016;
inline constexpr DWORD kLLDResetCounter = 0xD0000017;
inline constexpr DWORD kLLDSessionEvent = 0x90000018;  // 4-byte event type
inline constexpr DWORD kLLDCalibrationStatus = 0xB8000019;
inline constexpr DWORD kLLDStartCalibration = 0xA000001A;
inline constexpr DWORD kLLDPollButtons = 0xA000001B;
inline constexpr DWORD kLLDGetBackground = 0xA000001D;  // XML out, output buffer; a probe gives the size
inline constexpr DWORD kLLDCode22 = 0x8000001E;
inline constexpr DWORD kLLDCleaningStatus = 0xB800001F;
inline constexpr DWORD kLLDStartCleaning = 0xA0000020;
inline constexpr DWORD kLLDLcdSplash = 0x80000021;
inline constexpr DWORD kLLDLcdColors = 0x90000022;
inline constexpr DWORD kLLDWriteLcd = 0x90000023;
inline constexpr DWORD kLLDPassThrough = 0xE0000024;

// The scanner is in use by another application.
inline constexpr DWORD kLLDErrorBusy = 32776;

// Event types the module passes to SessionStateChanged.
inline constexpr DWORD kServiceStopEvent = 0;
inline constexpr DWORD kDeviceArrivalEvent = 0x8000;
inline constexpr DWORD kDeviceRemovalEvent = 0x8004;
// Sent just before the button poller closes its device.
inline constexpr DWORD kDeviceClosingEvent = 0x8024;
