// Type tests of the VARIANTs that IQRMHAL::Control passes to the library.
#pragma once

#include <cstddef>

#include "platform/variant.h"

// VT_EMPTY, VT_I4, VT_UI4 or VT_I8: a value field the library may
// overwrite without losing anything the VARIANT owns.
inline bool OwnsNothing(const VARIANT& v) {
  return v.vt == VT_EMPTY || v.vt == VT_I4 || v.vt == VT_UI4 || v.vt == VT_I8;
}

// VT_ARRAY|VT_UI1 with one dimension, element size 1 and lower bound 0.
inline bool IsByteVector(const VARIANT& v) {
  return v.vt == (VT_ARRAY | VT_UI1) && v.parray && v.parray->cDims == 1 && v.parray->cbElements == 1 &&
         v.parray->rgsabound[0].lLbound == 0;
}

// The data of a byte vector, locked for the object's life.
class ByteVectorAccess {
 public:
  explicit ByteVectorAccess(SAFEARRAY* array) : array_(array) {
    if (FAILED(SafeArrayAccessData(array_, &data_))) array_ = nullptr, data_ = nullptr;
  }
  ~ByteVectorAccess() {
    if (array_) SafeArrayUnaccessData(array_);
  }
  ByteVectorAccess(const ByteVectorAccess&) = delete;
  ByteVectorAccess& operator=(const ByteVectorAccess&) = delete;

  void* data() const { return data_; }
  size_t size() const { return array_ ? array_->rgsabound[0].cElements : 0; }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
};
