// raw_Control: the control word's common steps and the codes that go to the
// library as one call, described by a table.
#include <optional>

#include "hal_variants.h"
#include "lld_words.h"
#include "mk900/qrmhal.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_scanner.h"
#include "service/scan_state.h"

namespace {

// What pvBufIn carries to the library.
enum class InBuffer { kNoInput, kUi4Input, kI8Input, kByteInput };
// What the library writes into pvBufOut's value field (4 bytes): kValueOutput
// needs VT_I4 or VT_UI4, kPlainValueOutput any type that owns nothing; both give
// E_INVALIDARG otherwise.
enum class OutBuffer { kNoOutput, kValueOutput, kPlainValueOutput };
// What the success line shows after the code's name.
enum class SuccessLine { kLogXmlOut, kLogReply, kLogValue, kLogName };

// One row per control code that is a single library call: the code, its log name, the library
// word, whether strXMLIn and strXMLOut are passed, how pvBufIn and pvBufOut are read and written,
// and which success line to log.
struct LibraryCode {
  DWORD code;
  const char16_t* name;
  DWORD word;
  bool xml_in;
  bool xml_out;
  InBuffer in;
  OutBuffer out;
  SuccessLine success;
  bool log_failure = true;
  bool needs_open = false;   // not open: value 0 and E_FAIL without a call
  bool busy_is_170 = false;  // the busy error answers 170 instead of 12
  bool reply_out = false;    // on FALSE strXMLOut gets a copy of the reply
};

using enum InBuffer;
using enum OutBuffer;
using enum SuccessLine;

// Rows fill the trailing flags in order log_failure, needs_open, busy_is_170, reply_out. So
// QRMHAL_CC_STATUS needs an open scanner, QRMHAL_CC_SET_CURRENT maps the busy error to
// QRMHAL_BUSY, QRMHAL_CC_POLL_SENSOR copies a failed reply out, and QRMHAL_CC_CONTROL logs no
// failure. Code 22 has no named constant and logs as QRMHAL_CC_22.
constexpr LibraryCode kLibraryCodes[] = {
    {QRMHAL_CC_GET_SCANNERS, u"QRMHAL_CC_GET_SCANNERS", kLLDGetScanners, false, true, kNoInput, kNoOutput, kLogXmlOut},
    {QRMHAL_CC_STATUS, u"QRMHAL_CC_STATUS", kLLDStatus, false, false, kNoInput, kPlainValueOutput, kLogValue, true,
     true},
    {QRMHAL_CC_INFO, u"QRMHAL_CC_INFO", kLLDInfo, false, true, kNoInput, kNoOutput, kLogXmlOut},
    {QRMHAL_CC_POLL_SENSOR, u"QRMHAL_CC_POLL_SENSOR", kLLDPollSensor, true, false, kNoInput, kValueOutput, kLogValue,
     true, false, false, true},
    {QRMHAL_CC_GET_SUPPORTED, u"QRMHAL_CC_GET_SUPPORTED", kLLDGetSupported, false, true, kNoInput, kNoOutput,
     kLogXmlOut},
    {QRMHAL_CC_GET_CURRENT, u"QRMHAL_CC_GET_CURRENT", kLLDGetCurrent, false, true, kNoInput, kNoOutput, kLogXmlOut},
    {QRMHAL_CC_SET_CURRENT, u"QRMHAL_CC_SET_CURRENT", kLLDSetCurrent, true, true, kNoInput, kNoOutput, kLogXmlOut, true,
     false, true},
    {QRMHAL_CC_RESET_SETTINGS, u"QRMHAL_CC_RESET_SETTINGS", kLLDResetSettings, false, true, kNoInput, kNoOutput,
     kLogXmlOut},
    {QRMHAL_CC_RESET_HARDWARE, u"QRMHAL_CC_RESET_HARDWARE", kLLDResetHardware, false, false, kNoInput, kNoOutput,
     kLogReply},
    {QRMHAL_CC_CANCEL_OPERATION, u"QRMHAL_CC_CANCEL_OPERATION", kLLDCancel, false, false, kNoInput, kNoOutput,
     kLogName},
    {QRMHAL_CC_GET_FIRMWARE_VERSION, u"QRMHAL_CC_GET_FIRMWARE_VERSION", kLLDFirmwareVersion, false, true, kNoInput,
     kNoOutput, kLogXmlOut},
    {QRMHAL_CC_WRITE_FIRMWARE, u"QRMHAL_CC_WRITE_FIRMWARE", kLLDWriteFirmware, true, true, kNoInput, kNoOutput,
     kLogXmlOut},
    {QRMHAL_CC_CONTROL, u"QRMHAL_CC_CONTROL", kLLDExecControl, true, true, kUi4Input, kNoOutput, kLogXmlOut, false},
    {QRMHAL_CC_RESET_SCANNER_COUNTER, u"QRMHAL_CC_RESET_SCANNER_COUNTER", kLLDResetCounter, true, true, kUi4Input,
     kNoOutput, kLogXmlOut},
    {22, u"QRMHAL_CC_22", kLLDCode22, false, false, kNoInput, kNoOutput, kLogReply},
    {QRMHAL_CC_START_CALIBRATION, u"QRMHAL_CC_START_CALIBRATION", kLLDStartCalibration, false, true, kNoInput,
     kNoOutput, kLogXmlOut},
    {QRMHAL_CC_GET_CALIBRATION_STATUS, u"QRMHAL_CC_GET_CALIBRATION_STATUS", kLLDCalibrationStatus, false, true,
     kUi4Input, kPlainValueOutput, kLogXmlOut},
    {QRMHAL_CC_START_CLEANING, u"QRMHAL_CC_START_CLEANING", kLLDStartCleaning, false, true, kNoInput, kNoOutput,
     kLogXmlOut},
    {QRMHAL_CC_GET_CLEANING_STATUS, u"QRMHAL_CC_GET_CLEANING_STATUS", kLLDCleaningStatus, false, true, kUi4Input,
     kPlainValueOutput, kLogXmlOut},
    {QRMHAL_CC_LCD_SPLASH, u"QRMHAL_CC_LCD_SPLASH", kLLDLcdSplash, false, false, kNoInput, kNoOutput, kLogReply},
    {QRMHAL_CC_SET_LCD_COLORS, u"QRMHAL_CC_SET_LCD_COLORS", kLLDLcdColors, false, false, kI8Input, kNoOutput,
     kLogReply},
    {QRMHAL_CC_WRITE_TO_LCD, u"QRMHAL_CC_WRITE_TO_LCD", kLLDWriteLcd, false, false, kByteInput, kNoOutput, kLogReply},
    {QRMHAL_CC_POLL_BUTTON, u"QRMHAL_CC_POLL_BUTTON", kLLDPollButton, true, false, kNoInput, kValueOutput, kLogValue},
    {QRMHAL_CC_POLL_BUTTONS, u"QRMHAL_CC_POLL_BUTTONS", kLLDPollButtons, false, true, kNoInput, kNoOutput, kLogXmlOut},
};

// Linear search in which the first row with the code wins; null sends raw_Control to its own
// switch.
const LibraryCode* FindLibraryCode(DWORD code) {
  for (const LibraryCode& row : kLibraryCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Checks that pvBufOut can take the 4-byte write into lVal: kValueOutput needs a 32-bit integer
// type, and kPlainValueOutput needs a type that OwnsNothing accepts.
bool OutTypeAccepted(OutBuffer out, const VARIANT& v) {
  switch (out) {
    case kNoOutput: return true;
    case kValueOutput: return v.vt == VT_I4 || v.vt == VT_UI4;
    case kPlainValueOutput: return OwnsNothing(v);
  }
  return false;
}

// kByteInput needs a byte vector; the other kinds need the exact VARIANT type whose field is
// passed.
bool InTypeAccepted(InBuffer in, const VARIANT& v) {
  switch (in) {
    case kNoInput: return true;
    case kUi4Input: return v.vt == VT_UI4;
    case kI8Input: return v.vt == VT_I8;
    case kByteInput: return IsByteVector(v);
  }
  return false;
}

}  // namespace

// Missing out-pointers give E_FAIL before the code is checked. A non-standard lCC gives E_NOTIMPL
// and leaves strXMLOut untouched; otherwise strXMLOut is nulled before any handler runs.
HRESULT CQRMHALScannerBase::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  if (!strXMLOut || !pvBufIn || !pvBufOut) return E_FAIL;
  if (!QRMHALIsStandard(lCC)) return E_NOTIMPL;
  *strXMLOut = nullptr;
  const DWORD code = QRMHALCode(lCC);
  if (DataTraceOn()) {
    _LogDataFmtInfo(u"STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x%02X, Value: 0x%04X", code, QRMHALFlags(lCC),
                    QRMHALValue(lCC));
  }
  // Table codes go through ControlLibraryCode. The switch holds codes that need their own steps,
  // and codes in neither succeed without doing anything.
  if (FindLibraryCode(code)) return ControlLibraryCode(code, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  switch (code) {
    // Open and close give E_FAIL without acting whenever RefusedDuringLock answers true for them.
    case QRMHAL_CC_OPEN: return RefusedDuringLock(u"QRMHAL_CC_OPEN") ? E_FAIL : ControlOpen();
    case QRMHAL_CC_CLOSE: return RefusedDuringLock(u"QRMHAL_CC_CLOSE") ? E_FAIL : Disconnect();
    case QRMHAL_CC_ALLOCATE_RBLOCKS: return ControlAllocateRasterBlocks(strXMLIn, strXMLOut);
    case QRMHAL_CC_FREE_RBLOCKS: return ControlFreeRasterBlocks();
    case QRMHAL_CC_ALLOCATEVBUFF: return ControlAllocateVBuffer(strXMLIn);
    case QRMHAL_CC_RELEASEVBUFF: return ControlReleaseVBuffer(strXMLIn);
    case QRMHAL_CC_PASS_THROUGH: return ControlPassThrough(strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    case QRMHAL_CC_DISABLE_BUTTON_THREAD:
    case QRMHAL_CC_ENABLE_BUTTON_THREAD:
    case QRMHAL_CC_SET_PROCESS_ID: return ControlProcessId(code, pvBufIn);
    default: return S_OK;  // 1, 2 and 36-255: nothing to do
  }
}

// Precondition: code has a table row, as raw_Control checks before calling, so this dereference
// never sees null.
HRESULT CQRMHALScannerBase::ControlLibraryCode(DWORD code, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                               VARIANT* pvBufOut) {
  const LibraryCode& row = *FindLibraryCode(code);
  // The order of checks fixes the result: no library or a wrong input type gives E_FAIL, a wrong
  // output type gives E_INVALIDARG, and only after that is the open state tested.
  if (!LibraryLoaded()) return E_FAIL;
  if (!InTypeAccepted(row.in, *pvBufIn)) return E_FAIL;
  if (!OutTypeAccepted(row.out, *pvBufOut)) return E_INVALIDARG;
  // On a closed scanner with a needs_open row, the output value reads 0 and the library is not
  // called.
  if (row.needs_open && !m_bOpened) {
    pvBufOut->lVal = 0;
    if (ErrorLogOn()) _LogFmtError(u"%s: Scanner is not opened", row.name);
    return E_FAIL;
  }

  // The library gets a pointer into pvBufIn's own storage: ulVal for 4 bytes, llVal for 8, or the
  // vector's bytes.
  void* in = nullptr;
  size_t in_size = 0;
  // Declared outside the switch so the vector access outlives it and stays alive until CallLLD
  // returns.
  std::optional<ByteVectorAccess> bytes;
  switch (row.in) {
    case kNoInput: break;
    case kUi4Input: in = &pvBufIn->ulVal, in_size = sizeof(ULONG); break;
    case kI8Input: in = &pvBufIn->llVal, in_size = sizeof(LONGLONG); break;
    case kByteInput:
      bytes.emplace(pvBufIn->parray);
      in = bytes->data(), in_size = bytes->size();
      break;
  }
  void* out = nullptr;
  size_t out_size = 0;
  if (row.out != kNoOutput) out = &pvBufOut->lVal, out_size = sizeof(LONG);

  // QRMHAL_CC_GET_SCANNERS is the one code called with a null device handle; every other code
  // passes m_pvDevHandle.
  void* handle = code == QRMHAL_CC_GET_SCANNERS ? nullptr : m_pvDevHandle;
  // XML arguments are passed only where the row asks for them; otherwise the library receives
  // nullptr in their place.
  const LLDReply reply = CallLLD(handle, row.word, row.xml_in ? strXMLIn : nullptr, row.xml_out ? strXMLOut : nullptr,
                                 in, in_size, out, out ? &out_size : nullptr);
  if (reply.ok) {
    if (DataTraceOn()) {
      switch (row.success) {
        case kLogXmlOut: _LogDataFmtInfo(u"%s: \"%s\"", row.name, ReplyText(*strXMLOut)); break;
        case kLogReply: _LogDataFmtInfo(u"%s: \"%s\"", row.name, ReplyText(reply.result.get())); break;
        case kLogValue: _LogDataFmtInfo(u"%s: \"%d\"", row.name, pvBufOut->lVal); break;
        case kLogName: _LogDataFmtInfo(u"%s", row.name); break;
      }
    }
    return S_OK;
  }
  // The failure text comes from the library's reply; for reply_out rows the caller also gets a
  // copy of it in strXMLOut.
  if (row.log_failure && ErrorLogOn()) _LogFmtError(u"%s Failed: \"%s\"", row.name, ReplyText(reply.result.get()));
  if (row.reply_out && !reply.result.is_null()) *strXMLOut = reply.result.copy();
  // A busy reply maps to QRMHAL_BUSY only for busy_is_170 rows; every other failure, busy or not,
  // is QRMHAL_LLD_FAILED.
  if (row.busy_is_170 && ReplyErrorCode(reply.result) == kLLDErrorBusy) return QRMHAL_BUSY;
  return QRMHAL_LLD_FAILED;
}

// Opens the library's device object for m_strSymbolicName into m_pvDevHandle. A scan in progress
// gives QRMHAL_BUSY before the library is touched, and an open already held returns S_OK
// unchanged.
HRESULT CQRMHALScannerBase::ControlOpen() {
  if (!LibraryLoaded()) return E_FAIL;
  if (ScanState::Instance().InProgress()) return QRMHAL_BUSY;
  // Already open: a second library open would leak the first device
  // object, or, closing it first, drop the client's lock.
  if (m_bOpened) return S_OK;
  if (TraceOn()) _LogFmtInfo(u"Attempting to connect to scanner: %s", m_strSymbolicName.c_str());
  platform::Bstr path(m_strSymbolicName);
  size_t size = sizeof(m_pvDevHandle);
  const LLDReply reply = CallLLD(nullptr, kLLDOpen, path.get(), nullptr, nullptr, 0, &m_pvDevHandle, &size);
  m_bOpened = reply.ok ? TRUE : FALSE;
  if (reply.ok) return S_OK;
  // On failure the handle is cleared so nothing the library wrote is kept; a busy library error
  // becomes QRMHAL_BUSY, and any other error becomes E_FAIL.
  m_pvDevHandle = nullptr;
  if (ErrorLogOn()) _LogFmtError(u"Failed connecting to scanner: %s", m_strSymbolicName.c_str());
  return ReplyErrorCode(reply.result) == kLLDErrorBusy ? QRMHAL_BUSY : E_FAIL;
}

// Enable needs no input and hands this scanner to the parent's EnableButtonPolling. Disable and
// set-process-id need VT_UI4 and read its bits as a signed process id: set stores it as
// m_lOwnerPID, and disable passes it to the parent together with this scanner.
HRESULT CQRMHALScannerBase::ControlProcessId(DWORD code, VARIANT* pvBufIn) {
  if (code == QRMHAL_CC_ENABLE_BUTTON_THREAD) {
    m_pParent->EnableButtonPolling(this);
    return S_OK;
  }
  if (pvBufIn->vt != VT_UI4) {
    if (ErrorLogOn()) {
      _LogFmtError(code == QRMHAL_CC_SET_PROCESS_ID
                       ? u"QRMHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id"
                       : u"QRMHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id");
    }
    return E_FAIL;
  }
  const LONG pid = pvBufIn->lVal;
  if (code == QRMHAL_CC_SET_PROCESS_ID) {
    m_lOwnerPID = pid;
  } else {
    m_pParent->DisableButtonPolling(this, pid);
  }
  return S_OK;
}
