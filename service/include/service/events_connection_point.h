// The connection point of a COM object's event interface, as the object's
// IConnectionPointContainer hands it out: Advise keeps a sink that answers
// the event interface (CONNECT_E_CANNOTCONNECT otherwise) and gives it a
// cookie, Unadvise lets it go (CONNECT_E_NOCONNECTION for an unknown
// cookie). It shares its container's reference count. The objects here
// fire no events; there are no enumerators (E_NOTIMPL).
#pragma once

#include <map>
#include <mutex>

#include "platform/com_interfaces.h"

inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);

class CEventsConnectionPoint final : public IConnectionPoint {
 public:
  CEventsConnectionPoint(IConnectionPointContainer& container, const IID& events)
      : container_(container), events_(events) {}
  ~CEventsConnectionPoint();
  CEventsConnectionPoint(const CEventsConnectionPoint&) = delete;
  CEventsConnectionPoint& operator=(const CEventsConnectionPoint&) = delete;

  const IID& events() const { return events_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return container_.AddRef(); }
  ULONG Release() override { return container_.Release(); }
  HRESULT GetConnectionInterface(IID* pIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

 private:
  IConnectionPointContainer& container_;
  const IID events_;
  std::mutex mutex_;
  std::map<DWORD, IUnknown*> sinks_;  // each holds one reference
  DWORD next_cookie_ = 1;
};
