// VARIANT and SAFEARRAY as the system's code uses them, laid out as on
// Windows (vt at offset 0, the value at offset 8, 24 bytes on 64-bit).
// Supported kinds: VT_EMPTY, VT_I4, VT_UI4, VT_I8, VT_BSTR, VT_DISPATCH (in
// process only: the marshaller does not carry it) and one-dimensional
// VT_ARRAY|VT_UI1. The helpers keep their Windows names in the global
// namespace; they report other kinds with DISP_E_BADVARTYPE.
#pragma once

#include <cstddef>
#include <span>

#include "platform/bstr.h"
#include "platform/types.h"

using VARTYPE = USHORT;

// A COM truth value: VARIANT_TRUE is all bits set.
using VARIANT_BOOL = SHORT;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Only named here; a VT_DISPATCH VARIANT holds one reference to it.
class IDispatch;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
static_assert(offsetof(SAFEARRAY, cbElements) == 4 && offsetof(SAFEARRAY, cLocks) == 8);
static_assert(offsetof(SAFEARRAY, pvData) == (sizeof(void*) == 8 ? 16 : 12));
static_assert(sizeof(SAFEARRAY) == (sizeof(void*) == 8 ? 32 : 24));

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    LONGLONG llVal;
    BSTR bstrVal;
    SAFEARRAY* parray;
    IDispatch* pdispVal;
    // Windows' widest member (a record reference: two pointers) sets the size.
    void* record[2];
  };
};
static_assert(offsetof(VARIANT, lVal) == 8 && offsetof(VARIANT, bstrVal) == 8);
static_assert(sizeof(VARIANT) == (sizeof(void*) == 8 ? 24 : 16));

// Sets VT_EMPTY without looking at the old contents.
void VariantInit(VARIANT* v);
// Frees what `v` owns (its BSTR or array) and sets VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then deep-copies `src` into it (a new BSTR, a new array).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// A one-dimensional array of `count` elements from `lower_bound`, zeroed.
// Only VT_UI1 is supported; null otherwise or when memory runs out.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count);
// Frees the array and its data; DISP_E_ARRAYISLOCKED while it is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Locks the array and gives its data; every access needs an unaccess.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// A deep copy of the array (not locked).
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// Bounds of dimension `dim` (1-based); DISP_E_BADINDEX for another dim.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);

namespace platform {

// Owns one VARIANT and clears it on destruction.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  explicit Variant(LONG value) : Variant() { v_.vt = VT_I4, v_.lVal = value; }
  explicit Variant(ULONG value) : Variant() { v_.vt = VT_UI4, v_.ulVal = value; }
  explicit Variant(LONGLONG value) : Variant() { v_.vt = VT_I8, v_.llVal = value; }
  // A BSTR copy of `text` (VT_EMPTY when memory runs out).
  explicit Variant(std::u16string_view text);
  // A VT_ARRAY|VT_UI1 copy of `bytes` (VT_EMPTY when memory runs out).
  static Variant from_bytes(std::span<const BYTE> bytes);

  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  // Clears and returns the address for an [out] VARIANT parameter.
  VARIANT* out();
  // Hands the contents to the caller and leaves VT_EMPTY behind.
  [[nodiscard]] VARIANT detach();
  VARTYPE type() const { return v_.vt; }

 private:
  VARIANT v_;
};

}  // namespace platform
