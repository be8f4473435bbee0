/*
 * Acts as a connection point for one event interface. Advise keeps each sink under a new cookie,
 * Unadvise drops it, and the destructor releases any sink still held. The map holds the reference
 * that each sink's QueryInterface returned and is guarded by mutex_.
 */
#include "service/events_connection_point.h"

CEventsConnectionPoint::~CEventsConnectionPoint() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT CEventsConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CEventsConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = events_;
  return S_OK;
}

HRESULT CEventsConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  return container_.QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT CEventsConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pUnkSink || !pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  IUnknown* sink = nullptr;
  // The reference gained here is the one the map owns and that Unadvise or the destructor later
  // releases.
  if (FAILED(pUnkSink->QueryInterface(events_, reinterpret_cast<void**>(&sink))) || !sink) {
    return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard lock(mutex_);
  *pdwCookie = next_cookie_++;
  sinks_.emplace(*pdwCookie, sink);
  return S_OK;
}

HRESULT CEventsConnectionPoint::Unadvise(DWORD dwCookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = sinks_.find(dwCookie);
    if (found == sinks_.end()) return CONNECT_E_NOCONNECTION;
    sink = found->second;
    sinks_.erase(found);
  }
  // Released outside the lock, so the sink's release work runs without mutex_ held.
  sink->Release();
  return S_OK;
}

HRESULT CEventsConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}
