// Invoke's entries for IQRMHAL (see hal_scanner_object.h).
#include "service/hal_scanner_object.h"

namespace hal_object_detail {

// Accepts only VT_I4 or VT_UI4, both read through lVal, so a VT_UI4 above 0x7FFFFFFF arrives as a
// negative LONG; any other type, VT_EMPTY included, gives false, which each caller turns into
// DISP_E_TYPEMISMATCH.
bool LongArgument(const VARIANT& v, LONG& value) {
  if (v.vt != VT_I4 && v.vt != VT_UI4) return false;
  value = v.lVal;
  return true;
}

// A VT_EMPTY argument counts as a string that was left out and reads as a null BSTR; the BSTR is
// borrowed from the VARIANT, and the caller does not free it.
bool BstrArgument(const VARIANT& v, BSTR& value) {
  if (v.vt != VT_BSTR && v.vt != VT_EMPTY) return false;
  value = v.vt == VT_BSTR ? v.bstrVal : nullptr;
  return true;
}

namespace {

// A null result means the caller wants no return value, so the status is dropped.
void LongResult(VARIANT* result, LONG value) {
  if (result) result->vt = VT_I4, result->lVal = value;
}

}  // namespace

HRESULT InvokeLock(IQRMHAL& object, const DISPPARAMS& params, VARIANT* result) {
  LONG pid = 0;
  LONG timeout = 0;
  // Positions 0 and 2 give the pid and the timeout; the timeout is cast to a DWORD, so -1 becomes
  // 0xFFFFFFFF.
  if (!LongArgument(platform::dispatch_argument(params, 0), pid) ||
      !LongArgument(platform::dispatch_argument(params, 2), timeout)) {
    return DISP_E_TYPEMISMATCH;
  }
  LONG status = 0;
  const HRESULT hr = object.LockScanner(pid, &status, static_cast<DWORD>(timeout));
  LongResult(result, status);
  return hr;
}

HRESULT InvokeUnlock(IQRMHAL& object, const DISPPARAMS&, VARIANT* result) {
  LONG status = 0;
  const HRESULT hr = object.UnlockScanner(&status);
  LongResult(result, status);
  return hr;
}

HRESULT InvokeControl(IQRMHAL& object, const DISPPARAMS& params, VARIANT* result) {
  LONG code = 0;
  BSTR xml_in = nullptr;
  if (!LongArgument(platform::dispatch_argument(params, 0), code) ||
      !BstrArgument(platform::dispatch_argument(params, 1), xml_in)) {
    return DISP_E_TYPEMISMATCH;
  }
  // The caller's argument array is writable; pvBufOut changes in place.
  VARIANT* buffer_in = const_cast<VARIANT*>(&platform::dispatch_argument(params, 3));
  VARIANT* buffer_out = const_cast<VARIANT*>(&platform::dispatch_argument(params, 4));
  BSTR xml_out = nullptr;
  // The result VARIANT takes ownership of xml_out; when there is no result VARIANT, the string is
  // freed here instead.
  const HRESULT hr = object.Control(code, xml_in, &xml_out, buffer_in, buffer_out);
  if (result) {
    result->vt = VT_BSTR, result->bstrVal = xml_out;
  } else {
    SysFreeString(xml_out);
  }
  return hr;
}

HRESULT InvokeRead(IQRMHAL& object, const DISPPARAMS& params, VARIANT*) {
  BSTR raster = nullptr;
  BSTR metadata = nullptr;
  LONG boundary = 0;
  // Either name may be VT_EMPTY and is then passed to Read as a null BSTR.
  if (!BstrArgument(platform::dispatch_argument(params, 0), raster) ||
      !BstrArgument(platform::dispatch_argument(params, 1), metadata) ||
      !LongArgument(platform::dispatch_argument(params, 2), boundary)) {
    return DISP_E_TYPEMISMATCH;
  }
  // Read's HRESULT is the only result, and the result VARIANT is left untouched.
  return object.Read(raster, metadata, boundary);
}

}  // namespace hal_object_detail
