// The control-code word of Control: flag bits that say what the code needs,
// and a function number in the low bits. A code is recognised only as the
// whole word (0xA000000B, never 0x0B).
#pragma once

#include "platform/types.h"

namespace lld {

// The code works on an opened device: the handle must be registered.
inline constexpr DWORD LLD_CC_DEVICE = 0x80000000;
// strXMLIn must not be null.
inline constexpr DWORD LLD_CC_XML_IN = 0x40000000;
// pstrXMLOut must not be null.
inline constexpr DWORD LLD_CC_XML_OUT = 0x20000000;
// pIn must not be null and stSizeIn not 0.
inline constexpr DWORD LLD_CC_BUF_IN = 0x10000000;
// pOut and pstOutBuffSize must not be null and *pstOutBuffSize not 0.
inline constexpr DWORD LLD_CC_BUF_OUT = 0x08000000;

// Codes that need no device.
inline constexpr DWORD QRMHAL_CC_GET_SCANNERS = 0x20000003;
inline constexpr DWORD LLD_CC_GET_NAMESPACES = 0x20000006;
inline constexpr DWORD LLD_CC_GET_SCHEMA = 0x60000007;
inline constexpr DWORD QRMHAL_CC_OPEN = 0x48000004;

// Device codes.
inline constexpr DWORD LLD_CC_CLOSE = 0x80000005;
inline constexpr DWORD LLD_CC_UNLOCK = 0x80000002;
inline constexpr DWORD LLD_CC_LOCK = 0x90000001;
inline constexpr DWORD QRMHAL_CC_STATUS = 0x88000008;
inline constexpr DWORD QRMHAL_CC_RESET_HARDWARE = 0x8000000F;
inline constexpr DWORD QRMHAL_CC_CANCEL_OPERATION = 0x80000010;
inline constexpr DWORD QRMHAL_CC_RESET_SETTINGS = 0xA000000E;
inline constexpr DWORD LLD_CC_DEVICE_EVENT = 0x90000018;
inline constexpr DWORD QRMHAL_CC_GET_FIRMWARE_VERSION = 0xA0000011;
inline constexpr DWORD LLD_CC_GET_BACKGROUND = 0xA000001D;
inline constexpr DWORD QRMHAL_CC_INFO = 0xA0000009;
inline constexpr DWORD QRMHAL_CC_GET_SUPPORTED = 0xA000000B;
inline constexpr DWORD QRMHAL_CC_GET_CURRENT = 0xA000000C;
inline constexpr DWORD QRMHAL_CC_SET_CURRENT = 0xC000000D;
inline constexpr DWORD QRMHAL_CC_GET_CALIBRATION_STATUS = 0xB8000019;
inline constexpr DWORD QRMHAL_CC_START_CALIBRATION = 0xA000001A;
inline constexpr DWORD QRMHAL_CC_RESET_SCANNER_COUNTER = 0xD0000017;
inline constexpr DWORD QRMHAL_CC_CONTROL = 0xD0000016;
inline constexpr DWORD QRMHAL_CC_POLL_SENSOR = 0xC800000A;
inline constexpr DWORD QRMHAL_CC_POLL_BUTTONS = 0xA000001B;

// Events of the device-event code.
inline constexpr DWORD kDeviceArrivalEvent = 0x8000;
inline constexpr DWORD kDeviceClosingEvent = 0x8024;

}  // namespace lld
