#include "platform/aggregation.h"

namespace platform {

HRESULT Aggregable::Inner::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // To its outer object the inner unknown is the aggregated object.
  IUnknown* face = riid == IID_IUnknown && object_.controlling_ != this ? this : object_.FindFace(riid);
  *ppv = face;
  if (!face) return E_NOINTERFACE;
  // A face's reference goes to the controlling unknown, the inner
  // unknown's to the object.
  face->AddRef();
  return S_OK;
}

ULONG Aggregable::Inner::Release() {
  const ULONG left = --object_.references_;
  if (left == 0) delete &object_;
  return left;
}

}  // namespace platform
