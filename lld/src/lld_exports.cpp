/*
 * Implements the exported Control and Read entry points over locked device objects. Control locks
 * the device only for codes carrying the device flag and checks the arguments those flags require.
 * It then dispatches through RunCode, turns exceptions into error codes, and sets *pstrResult to
 * the text GetLastError builds for the final result before unlocking. Read validates its pointers,
 * takes the device lock and calls the device's Read. On failure it replaces the metadata string
 * with that error text.
 */
#include "lld/lld_exports.h"

#include <new>

#include "lld/control_codes.h"
#include "lld/device_lifecycle.h"
#include "lld/device_registry.h"
#include "lld/function_trace.h"
#include "lld/lld_api_log.h"
#include "lld/lld_documents.h"
#include "lld/lld_error.h"
#include "lld/log_lines.h"
#include "lld/scanner_enum.h"
#include "lld/xml_resources.h"

namespace lld {
namespace {

// The first flag the arguments miss: 32773, else 0.
DWORD CheckArguments(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, BYTE* pIn, size_t stSizeIn, BYTE* pOut,
                     size_t* pstOutBuffSize) {
  // Each flag bit set in the code adds its own check. For an output buffer the size pointer is
  // tested before it is read, so a null size pointer is rejected rather than dereferenced.
  if ((code & LLD_CC_XML_IN) && !strXMLIn) return LLD_E_INVALID_PARAM;
  if ((code & LLD_CC_XML_OUT) && !pstrXMLOut) return LLD_E_INVALID_PARAM;
  if ((code & LLD_CC_BUF_IN) && (!pIn || stSizeIn == 0)) return LLD_E_INVALID_PARAM;
  if ((code & LLD_CC_BUF_OUT) && (!pOut || !pstOutBuffSize || *pstOutBuffSize == 0)) return LLD_E_INVALID_PARAM;
  return 0;
}

// Copies the string into a newly allocated BSTR for the caller. A null result, which is how
// SysAllocStringLen reports failure, maps to the out-of-memory code.
DWORD WriteXml(const std::u16string& xml, BSTR* out) {
  *out = SysAllocStringLen(xml.data(), static_cast<UINT>(xml.size()));
  return *out ? 0 : LLD_E_NO_MEMORY;
}

// The input XML is taken as the namespace URI itself. An unknown URI is a parameter error, while a
// failed resource load is an internal error.
DWORD GetSchemaXML(BSTR strXMLIn, BSTR* pstrXMLOut) {
  const std::optional<int> id = SchemaResourceId(platform::bstr_view(strXMLIn));
  if (!id) return LLD_E_INVALID_PARAM;
  return GetXMLfromResources(LibraryResources(), pstrXMLOut, *id) ? 0 : LLD_E_INTERNAL;
}

DWORD BuildDeviceList(BSTR* pstrXMLOut) {
  std::vector<std::u16string> paths;
  ListSupportedDevices(paths);
  return WriteXml(BuildDeviceListXML(paths), pstrXMLOut);
}

// Runs a code whose arguments passed the checks. `device` is the object the
// code works on (locked by the caller) or receives the object an open made;
// it is cleared when a close destroyed it.
DWORD RunCode(CScannerLLD*& device, void* pvDevHandle, DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, BYTE* pIn,
              size_t stSizeIn, BYTE* pOut, size_t* pstOutBuffSize) {
  // Control calls this for a device code only after LockScannerClass returned 0.
  if (code & LLD_CC_DEVICE) {
    if (code == LLD_CC_CLOSE) {
      // Cleared before closing so that Control does not unlock an object CloseDevice destroys.
      device = nullptr;
      return CloseDevice(pvDevHandle);
    }
    return device->DoControlCode(code, strXMLIn, pstrXMLOut, pIn, stSizeIn, pOut, pstOutBuffSize);
  }
  switch (code) {
    case QRMHAL_CC_GET_SCANNERS: return BuildDeviceList(pstrXMLOut);
    case LLD_CC_GET_NAMESPACES: return WriteXml(BuildNamespaceListXML(), pstrXMLOut);
    case LLD_CC_GET_SCHEMA: return GetSchemaXML(strXMLIn, pstrXMLOut);
    case QRMHAL_CC_OPEN: {
      void* opened = nullptr;
      const DWORD result = OpenDevice(strXMLIn, pOut, pstOutBuffSize, &opened);
      // The new object is handed back through device, so Control passes it to GetLastError and
      // UnlockScannerClass.
      device = static_cast<CScannerLLD*>(opened);
      return result;
    }
    default: return LLD_E_NOT_IMPLEMENTED;
  }
}

}  // namespace
}  // namespace lld

using namespace lld;

BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, BYTE* pIn, size_t stSizeIn,
             BYTE* pOut, size_t* pstOutBuffSize, BSTR* pstrResult) {
  // Refused without a reply; callers read the value as success.
  if (dwControlCode == QRMHAL_CC_RESET_HARDWARE) return static_cast<BOOL>(LLD_E_NOT_IMPLEMENTED);
  if (!pstrResult) return FALSE;
  CScannerLLD* device = nullptr;
  DWORD result = 0;
  // Non-device codes never lock, so device stays null for them unless an open fills it.
  if (dwControlCode & LLD_CC_DEVICE) result = LockScannerClass(pvDevHandle, &device);
  if (result == LLD_E_IN_USE && dwControlCode == QRMHAL_CC_CANCEL_OPERATION) {
    // The one call a running Read lets through (device_registry.h).
    std::u16string reply;
    result = CancelRunningRead(pvDevHandle, reply);
    // If the cancel cannot be delivered, result keeps the cancel's error and falls through to the
    // shared error reply below.
    if (result == 0) {
      *pstrResult = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
      return TRUE;
    }
  }
  // A lock error is kept as the result, and arguments are then not checked.
  if (result == 0) result = CheckArguments(dwControlCode, strXMLIn, pstrXMLOut, pIn, stSizeIn, pOut, pstOutBuffSize);
  if (result == 0) {
    try {
      result = RunCode(device, pvDevHandle, dwControlCode, strXMLIn, pstrXMLOut, pIn, stSizeIn, pOut, pstOutBuffSize);
    } catch (const std::bad_alloc&) {
      result = LLD_E_NO_MEMORY;
    } catch (...) {
      result = LLD_E_INTERNAL;
    }
  } else if (dwControlCode == QRMHAL_CC_GET_SUPPORTED && pstrXMLOut) {
    // The built-in supported settings answer for a device that cannot.
    if (GetXMLfromResources(LibraryResources(), pstrXMLOut, IDR_XML_SUPPORTED_SETTINGS)) {
      // This turns a lock or argument failure into success for this one code only; a failure
      // inside RunCode never reaches here.
      result = 0;
    } else {
      LogError(ApiLog(), u"default GetSupportedSettings GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
    }
  }
  // GetLastError receives the possibly null device and the final result; its text is the reply for
  // success and failure alike.
  const std::u16string reply = GetLastError(device, result);
  *pstrResult = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
  // device is null when no lock was taken or a close cleared it; after an open it is the new
  // object.
  if (device) UnlockScannerClass(device);
  return result == 0 ? TRUE : FALSE;
}

BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary) {
  DWORD result = 0;
  CFuncTraceHolder trace;
  StartTrace(trace, ApiLog(), u"Read", &result,
             u"pvDevHandle = 0x%X, pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, "
             u"pdwBoundary = 0x%X",
             Low32(pvDevHandle), Low32(pbyBufferOut), Low32(pstActualSizeOut), Low32(pstrMetaOut), Low32(pdwBoundary));
  CLogClientSet& log = ApiLog();
  // Argument problems are checked in order, and only the first one is logged.
  if (!pvDevHandle) {
    LogError(log, u"Read failed because pvDevHandle = NULL");
    result = LLD_E_INVALID_HANDLE;
  } else if (!pbyBufferOut) {
    LogError(log, u"Read failed because pbyBufferOut = NULL");
    result = LLD_E_INVALID_PARAM;
  } else if (!pstActualSizeOut) {
    LogError(log, u"Read failed because pstActualSizeOut = NULL");
    result = LLD_E_INVALID_PARAM;
  } else if (*pstActualSizeOut == 0) {
    LogError(log, u"Read failed because bufSize = 0");
    result = LLD_E_INVALID_PARAM;
  }
  // This check runs even when an earlier one failed, and it overrides their result because no
  // error text could be delivered.
  if (!pstrMetaOut) {
    // There is nowhere to reply.
    if (result == 0) LogError(log, u"Read failed because pstrMetaOut = NULL");
    result = LLD_E_INVALID_PARAM;
    return FALSE;
  }
  if (result == 0 && !pdwBoundary) {
    LogError(log, u"Read failed because pdwBoundary = NULL");
    result = LLD_E_INVALID_PARAM;
  }
  CScannerLLD* device = nullptr;
  // Locking happens only after every argument check passed, so a bad argument never touches the
  // registry.
  if (result == 0) {
    result = LockScannerClass(pvDevHandle, &device, true);
    if (!device) LogError(log, u"Read failed because pLLD = NULL");
  }
  if (device) {
    // What the device's read leaves here is its own; a failure replaces it.
    *pstrMetaOut = nullptr;
    try {
      result = device->Read(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    } catch (const std::bad_alloc&) {
      result = LLD_E_NO_MEMORY;
    } catch (...) {
      result = LLD_E_INTERNAL;
    }
  }
  if (result != 0) {
    // Any metadata string the device allocated is freed before being replaced. Without a device
    // this function never set *pstrMetaOut, so its old value is not freed.
    if (device) SysFreeString(*pstrMetaOut);
    const std::u16string reply = GetLastError(device, result);
    *pstrMetaOut = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
    LogError(log, u"Read failed with err = %d, error string = %s", static_cast<int>(result), reply.c_str());
  }
  if (device) UnlockScannerClass(device);
  return result == 0 ? TRUE : FALSE;
}
