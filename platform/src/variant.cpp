/*
 * Implements VARIANT and SAFEARRAY calls for the empty, 32- and 64-bit integer, BSTR, dispatch and
 * one-dimensional byte-array types, plus the platform::Variant wrapper over them. VariantCopy
 * deep-copies strings and arrays and adds a reference for dispatch pointers; VariantClear releases
 * what the variant holds and resets it to VT_EMPTY. Arrays are created only as VT_UI1 vectors, and
 * SafeArrayAccessData and SafeArrayUnaccessData keep a lock count that SafeArrayDestroy requires
 * to be zero.
 */
#include "platform/variant.h"

#include "platform/com_interfaces.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The only array type that VariantClear and VariantCopy accept.
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// Null and multi-dimensional arrays are rejected by every array call that uses this.
HRESULT check_array(SAFEARRAY* array) { return array && array->cDims == 1 ? S_OK : E_INVALIDARG; }

}  // namespace

void VariantInit(VARIANT* v) { v->vt = VT_EMPTY; }

// An unknown type, or an array that fails to be destroyed because it is locked, returns an error
// and leaves vt as it was, so the variant still holds its value.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8: break;
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
      if (v->pdispVal) v->pdispVal->Release();
      break;
    case kByteArray: {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
      break;
    }
    default: return DISP_E_BADVARTYPE;
  }
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Without this, clearing dest would free the data being copied.
  if (dest == src) return S_OK;
  // Owned parts of the copy are replaced one by one; dest is untouched until the copy is complete,
  // so any failure leaves it as it was.
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8: break;
    case VT_BSTR:
      if (src->bstrVal) {
        // Copies by byte length, so embedded NULs and odd byte counts survive.
        copy.bstrVal =
            SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_DISPATCH:
      if (src->pdispVal) src->pdispVal->AddRef();
      break;
    case kByteArray:
      if (src->parray) {
        const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
      break;
    default: return DISP_E_BADVARTYPE;
  }
  // If dest cannot be cleared (for example a locked array), the new copy is released and dest
  // keeps its old contents.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count) {
  if (vt != VT_UI1) return nullptr;
  // nothrow new, so failure returns null instead of throwing.
  auto* array = new (std::nothrow) SAFEARRAY{};
  if (!array) return nullptr;
  // One byte at least, so that an empty array still has a data pointer.
  array->pvData = std::calloc(count ? count : 1, 1);
  if (!array->pvData) {
    delete array;
    return nullptr;
  }
  array->cDims = 1;
  array->cbElements = 1;
  array->rgsabound[0] = {count, lower_bound};
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (FAILED(check_array(array))) return E_INVALIDARG;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(array->pvData);
  delete array;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (FAILED(check_array(array)) || !data) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (FAILED(check_array(array))) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (FAILED(check_array(array)) || !copy) return E_INVALIDARG;
  *copy = nullptr;
  const SAFEARRAYBOUND bound = array->rgsabound[0];
  // Keeps the lower bound and count but not the lock count, so a copy of a locked array starts
  // unlocked.
  SAFEARRAY* fresh = SafeArrayCreateVector(VT_UI1, bound.lLbound, bound.cElements);
  if (!fresh) return E_OUTOFMEMORY;
  if (bound.cElements) std::memcpy(fresh->pvData, array->pvData, bound.cElements);
  *copy = fresh;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (FAILED(check_array(array)) || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (FAILED(check_array(array)) || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND b = array->rgsabound[0];
  // Computed in 64 bits: an empty array from 0 has the upper bound -1.
  *bound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

namespace platform {

Variant::Variant(std::u16string_view text) : Variant() {
  // If allocation fails, vt stays VT_EMPTY instead of holding a null BSTR.
  v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (v_.bstrVal) v_.vt = VT_BSTR;
}

Variant Variant::from_bytes(std::span<const BYTE> bytes) {
  Variant v;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  // Allocation failure yields an empty Variant.
  if (!array) return v;
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  v.v_.vt = kByteArray;
  v.v_.parray = array;
  return v;
}

// The HRESULT is dropped: a failed copy leaves this object VT_EMPTY, and in operator= dest keeps
// its old value.
Variant::Variant(const Variant& other) : Variant() { VariantCopy(&v_, &other.v_); }

Variant& Variant::operator=(const Variant& other) {
  VariantCopy(&v_, &other.v_);
  return *this;
}

// detach leaves the source VT_EMPTY, so the value is owned by one object only.
Variant::Variant(Variant&& other) noexcept : v_(other.detach()) {}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.detach();
  }
  return *this;
}

VARIANT* Variant::out() {
  // Clearing first lets a callee write into the pointer without losing track of the previous
  // contents.
  VariantClear(&v_);
  return &v_;
}

// The caller owns the returned VARIANT and must clear it.
VARIANT Variant::detach() {
  VARIANT v = v_;
  VariantInit(&v_);
  return v;
}

}  // namespace platform
