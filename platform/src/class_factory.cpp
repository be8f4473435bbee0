/*
 * Hands out objects made by stored creation functions: an aggregable creator takes each
 * CreateInstance call whole, otherwise the plain creator's object is queried for the interface and
 * its creation reference dropped.
 */
#include "platform/class_factory.h"

namespace platform {

HRESULT StaticClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IClassFactory*>(this);
  return S_OK;
}

HRESULT StaticClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  // When an aggregable creator is set it receives the call unchanged, before the null and
  // aggregation checks below.
  if (create_aggregable_) return create_aggregable_(outer, riid, ppv);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* object = create_();
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT StaticClassFactory::LockServer(BOOL lock) {
  lock_(lock != FALSE);
  return S_OK;
}

}  // namespace platform
