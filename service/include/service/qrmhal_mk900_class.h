// The program's COM classes: ten alike, one per row of the instance table
// (template argument: the digit), each a CHALScannnerT over CQRMHALScanner
// that also answers IConnectionPointContainer with one connection point for
// IQRMHALEvents. Only the class of the program's own digit keeps its
// creator in the object map (object_map.h). Each object counts in the
// server-process count, which keeps a plain local server running.
#pragma once

#include <new>

#include "mk900/qrmhal.h"
#include "platform/com_local_server.h"
#include "service/events_connection_point.h"
#include "service/hal_scanner_object.h"
#include "service/qrmhal_scanner.h"

template <int Digit>
class CQRMHALMK900Class final : public CHALScannnerT<CQRMHALScanner>, public IConnectionPointContainer {
 public:
  // The object map's creator: CLASS_E_NOAGGREGATION for an outer object.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return FinishCreate(new (std::nothrow) CQRMHALMK900Class(), riid, ppv);
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IConnectionPointContainer) {
      *ppv = static_cast<IConnectionPointContainer*>(this);
      AddRef();
      return S_OK;
    }
    return CHALScannnerT::QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return CHALScannnerT::AddRef(); }
  ULONG Release() override { return CHALScannnerT::Release(); }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != m_events.events()) return CONNECT_E_NOCONNECTION;
    *ppCP = &m_events;
    m_events.AddRef();
    return S_OK;
  }

 private:
  CQRMHALMK900Class() { CoAddRefServerProcess(); }
  ~CQRMHALMK900Class() override { CoReleaseServerProcess(); }

  CEventsConnectionPoint m_events{*this, DIID_IQRMHALEvents};
};
