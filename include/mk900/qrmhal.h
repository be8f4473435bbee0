// IQRMHAL, the dispatch interface through which every client reaches a
// scanner: the scanner service serves it (one COM object per client
// connection) and the in-process client, the configuration plug-in and the
// tools call it.
//
// Results are compared exactly: the service's own values 12 (the low-level
// driver library failed the request) and 170 (the scanner is busy) are
// positive and pass a plain SUCCEEDED test.
//
// Control takes a 32-bit control word: bits 0-7 the code (QRMHAL_CC_*),
// bits 8-23 a value, bits 24-30 flags (both only logged), bit 31 set marks a
// word that is not a standard code (answered with E_NOTIMPL).
#pragma once

#include "platform/com_marshal.h"

// {7844D642-12BB-435B-B110-636EBA93D706}
inline constexpr IID IID_IQRMHAL{0x7844D642, 0x12BB, 0x435B, {0xB1, 0x10, 0x63, 0x6E, 0xBA, 0x93, 0xD7, 0x06}};
// The source interface of the service's classes; nothing is ever fired
// through it. {49297061-DDA0-4B33-B9AE-B39F47EF854D}
inline constexpr IID DIID_IQRMHALEvents{0x49297061, 0xDDA0, 0x4B33, {0xB9, 0xAE, 0xB3, 0x9F, 0x47, 0xEF, 0x85, 0x4D}};
// The type library both belong to (version 1.0); it is only named here.
// {9BE72FD6-6CEC-4E5F-8FBF-DD11A98B9A36}
inline constexpr GUID LIBID_QRMHALLib{0x9BE72FD6, 0x6CEC, 0x4E5F, {0x8F, 0xBF, 0xDD, 0x11, 0xA9, 0x8B, 0x9A, 0x36}};

// Result values besides S_OK and the standard failures (E_FAIL,
// E_INVALIDARG, E_NOTIMPL, E_OUTOFMEMORY, E_ACCESSDENIED and the HRESULTs
// of Windows errors).
inline constexpr HRESULT QRMHAL_LLD_FAILED = 12;  // the library answered FALSE
inline constexpr HRESULT QRMHAL_BUSY = 170;       // the scanner is in use, or a scan is in progress
inline constexpr HRESULT QRMHAL_E_BUFFER_EXISTS = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);        // 0x80070050
inline constexpr HRESULT QRMHAL_E_BUFFER_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002
inline constexpr HRESULT QRMHAL_E_NOT_LOCKED = static_cast<HRESULT>(0xE0010001);                // Read before a lock
inline constexpr HRESULT QRMHAL_E_BAD_BOUNDARY = static_cast<HRESULT>(0xE0010007);  // Read's boundary not 1-6

// The control codes (bits 0-7 of the control word). Codes 1, 2, 22 and 36
// to 255 have no name; 1, 2 and 36-255 do nothing and answer S_OK.
inline constexpr LONG QRMHAL_CC_GET_SCANNERS = 0;
inline constexpr LONG QRMHAL_CC_STATUS = 3;
inline constexpr LONG QRMHAL_CC_INFO = 4;
inline constexpr LONG QRMHAL_CC_POLL_SENSOR = 5;
inline constexpr LONG QRMHAL_CC_GET_SUPPORTED = 6;
inline constexpr LONG QRMHAL_CC_GET_CURRENT = 7;
inline constexpr LONG QRMHAL_CC_SET_CURRENT = 8;
inline constexpr LONG QRMHAL_CC_RESET_SETTINGS = 9;
inline constexpr LONG QRMHAL_CC_RESET_HARDWARE = 10;
inline constexpr LONG QRMHAL_CC_CANCEL_OPERATION = 11;
inline constexpr LONG QRMHAL_CC_GET_FIRMWARE_VERSION = 12;
inline constexpr LONG QRMHAL_CC_WRITE_FIRMWARE = 13;
inline constexpr LONG QRMHAL_CC_OPEN = 14;
inline constexpr LONG QRMHAL_CC_CLOSE = 15;
inline constexpr LONG QRMHAL_CC_ALLOCATE_RBLOCKS = 16;
inline constexpr LONG QRMHAL_CC_FREE_RBLOCKS = 17;
inline constexpr LONG QRMHAL_CC_CONTROL = 18;
inline constexpr LONG QRMHAL_CC_RESET_SCANNER_COUNTER = 19;
inline constexpr LONG QRMHAL_CC_ALLOCATEVBUFF = 20;
inline constexpr LONG QRMHAL_CC_RELEASEVBUFF = 21;
inline constexpr LONG QRMHAL_CC_START_CALIBRATION = 23;
inline constexpr LONG QRMHAL_CC_GET_CALIBRATION_STATUS = 24;
inline constexpr LONG QRMHAL_CC_START_CLEANING = 25;
inline constexpr LONG QRMHAL_CC_GET_CLEANING_STATUS = 26;
inline constexpr LONG QRMHAL_CC_LCD_SPLASH = 27;
inline constexpr LONG QRMHAL_CC_SET_LCD_COLORS = 28;
inline constexpr LONG QRMHAL_CC_WRITE_TO_LCD = 29;
inline constexpr LONG QRMHAL_CC_PASS_THROUGH = 30;
inline constexpr LONG QRMHAL_CC_POLL_BUTTON = 31;
inline constexpr LONG QRMHAL_CC_POLL_BUTTONS = 32;
inline constexpr LONG QRMHAL_CC_DISABLE_BUTTON_THREAD = 33;
inline constexpr LONG QRMHAL_CC_ENABLE_BUTTON_THREAD = 34;
inline constexpr LONG QRMHAL_CC_SET_PROCESS_ID = 35;

// The parts of a control word.
inline constexpr DWORD kQRMHALNonStandardBit = 0x80000000;
constexpr DWORD QRMHALCode(LONG word) { return static_cast<DWORD>(word) & 0xFF; }
constexpr DWORD QRMHALValue(LONG word) { return (static_cast<DWORD>(word) >> 8) & 0xFFFF; }
constexpr DWORD QRMHALFlags(LONG word) { return (static_cast<DWORD>(word) >> 24) & 0x7F; }
constexpr bool QRMHALIsStandard(LONG word) { return (static_cast<DWORD>(word) & kQRMHALNonStandardBit) == 0; }

// Dispatch ids: 1 to 4 in method order.
class IQRMHAL : public IDispatch {
 public:
  // Locks the scanner for process lPID, letting the library wait up to
  // dwTimeout ms for the scanner's cross-process lock; *lpStatus := 0.
  virtual HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;  // slot 7
  // Releases the lock; *lpStatus := 0.
  virtual HRESULT UnlockScanner(LONG* lpStatus) = 0;  // 8
  // One control word; an output BSTR is the caller's to free.
  virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;  // 9
  // Transfers image data into the client's named buffers up to the session
  // boundary.
  virtual HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;  // 10

 protected:
  ~IQRMHAL() = default;
};

// The client's proxy of a remote IQRMHAL.
class QRMHALProxy final : public platform::RemoteObject<IQRMHAL, IID_IQRMHAL> {
 public:
  using RemoteObject::RemoteObject;
  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    return call(0, lPID, lpStatus, dwTimeout);
  }
  HRESULT UnlockScanner(LONG* lpStatus) override { return call(1, lpStatus); }
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    return call(2, lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    return call(3, strMMRasterName, strMMMetaData, lSessionBoundary);
  }
};

namespace qrmhal_detail {
using enum platform::WireKind;
inline constexpr platform::MarshalMethod kMethods[] = {
    platform::marshal_method<&IQRMHAL::LockScanner, kLongIn, kLongOut, kDwordIn>(7),
    platform::marshal_method<&IQRMHAL::UnlockScanner, kLongOut>(8),
    platform::marshal_method<&IQRMHAL::Control, kLongIn, kBstrIn, kBstrOut, kVariantIn, kVariantInOut>(9),
    platform::marshal_method<&IQRMHAL::Read, kBstrIn, kBstrIn, kLongIn>(10),
};
}  // namespace qrmhal_detail

// Registered (platform::register_marshal_table) by the service and by every
// client that reaches it out of process.
inline constexpr platform::MarshalTable kQRMHALMarshalTable{IID_IQRMHAL, qrmhal_detail::kMethods,
                                                            platform::make_proxy<QRMHALProxy>};
