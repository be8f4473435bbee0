// CHALScannnerT: the COM object of one client connection. It owns one
// scanner object (TScanner, normally CQRMHALScanner) and serves IQRMHAL by
// forwarding to it, with IDispatch from the runtime's table-driven helper
// (DISPIDs 1-4 in method order). It is the scanner's parent.
//
// Lifetime: the scanner is made by FinalConstruct and destroyed by
// ReleaseScanner, at the object's final release or earlier by the module's
// reap of a dead client; a sweep of the files of named objects that nobody
// holds any more (buffers of a killed client) is asked of the module then,
// which runs it apart from the clients' calls. Each IQRMHAL call counts
// itself on the object and holds a reference for its length, so neither a
// reap nor a run-down that runs nested during the call's pumping wait can
// destroy what the call uses; the reap leaves an object in a call for a
// later reap. Once the scanner is gone every IQRMHAL method answers
// E_FAIL and calls nothing.
//
// When the client's connection ends (it exited or was killed) while its
// Read runs, the connection's thread tells the object (IClientDeparture)
// and the Read is cancelled, so that the run-down that follows, and the
// other clients, need not wait for a device that stopped answering.
//
// Through Invoke, the out-only parameters (lpStatus, strXMLOut) take any
// placeholder argument and their value comes back as the call's result;
// pvBufOut is changed in place.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "mk900/qrmhal.h"
#include "platform/com_local_server.h"
#include "platform/dispatch.h"
#include "service/hal_scanner_module.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_scanner.h"

namespace hal_object_detail {
// The LONG of a VT_I4 or VT_UI4 argument.
bool LongArgument(const VARIANT& v, LONG& value);
// A BSTR argument: VT_BSTR, or VT_EMPTY for a null string.
bool BstrArgument(const VARIANT& v, BSTR& value);
HRESULT InvokeLock(IQRMHAL& object, const DISPPARAMS& params, VARIANT* result);
HRESULT InvokeUnlock(IQRMHAL& object, const DISPPARAMS& params, VARIANT* result);
HRESULT InvokeControl(IQRMHAL& object, const DISPPARAMS& params, VARIANT* result);
HRESULT InvokeRead(IQRMHAL& object, const DISPPARAMS& params, VARIANT* result);
inline constexpr platform::DispatchMethod<IQRMHAL> kDispatchMethods[] = {
    {u"LockScanner", 3, InvokeLock},
    {u"UnlockScanner", 1, InvokeUnlock},
    {u"Control", 5, InvokeControl},
    {u"Read", 3, InvokeRead},
};
}  // namespace hal_object_detail

template <class TScanner>
class CHALScannnerT : public platform::DispatchObject<IQRMHAL>, public IClientDeparture, public IHALScannerParent {
 public:
  // A new object with its scanner, as its class object creates it:
  // E_UNEXPECTED without a module, E_OUTOFMEMORY when it cannot be made.
  static HRESULT CreateInstance(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return FinishCreate(new (std::nothrow) CHALScannnerT(), riid, ppv);
  }

  // The rest of a creator, for this class and the classes built on it: the
  // new object's scanner, then the interface asked for; the object is gone
  // again when either fails. E_OUTOFMEMORY for a null `object`.
  static HRESULT FinishCreate(CHALScannnerT* object, REFIID riid, void** ppv) {
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->FinalConstruct();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMHAL) {
      *ppv = static_cast<IQRMHAL*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IClientDeparture) {
      *ppv = static_cast<IClientDeparture*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override {
    const ULONG left = --m_references;
    if (left == 0) {
      ReleaseScanner();
      delete this;
    }
    return left;
  }

  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    CallScope call(*this);
    if (!m_pScanner) return E_FAIL;
    m_pModule->ReapDeadClients();
    return m_pScanner->raw_LockScanner(lPID, lpStatus, dwTimeout);
  }
  HRESULT UnlockScanner(LONG* lpStatus) override {
    CallScope call(*this);
    if (!m_pScanner) return E_FAIL;
    return m_pScanner->raw_UnlockScanner(lpStatus);
  }
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    CallScope call(*this);
    if (!m_pScanner) return E_FAIL;
    // Only the whole word 14 reaps; 14 with a value or flags does not.
    if (lCC == QRMHAL_CC_OPEN) m_pModule->ReapDeadClients();
    return m_pScanner->raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    CallScope call(*this);
    if (!m_pScanner) return E_FAIL;
    return m_pScanner->raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
  }

  // On the connection's thread (see above).
  void ClientDeparted() override {
    std::lock_guard lock(m_csDeparture);
    if (m_pScanner) m_pScanner->CancelRunningRead();
  }

  void ReleaseScanner() override {
    TScanner* scanner = nullptr;
    {
      std::lock_guard lock(m_csDeparture);
      scanner = std::exchange(m_pScanner, nullptr);
    }
    if (!scanner) return;
    m_pModule->RemoveLiveScanner(scanner);
    delete scanner;
    // The client's session is over: buffers it left behind when it was
    // killed (held by no one now that the scanner closed its views) go.
    m_pModule->RequestObjectSweep();
  }
  void ReapDeadClients() override {}
  void DisableButtonPolling(IQRMHALScannerBase* scanner, LONG pid) override {
    m_pModule->DisableButtonPolling(scanner, pid);
  }
  void EnableButtonPolling(IQRMHALScannerBase* scanner) override { m_pModule->EnableButtonPolling(scanner); }
  LONG CallsInProgress() const override { return m_lCallsInProgress; }
  bool ClientHoldsDevice() override { return false; }

  // The owned scanner; null once it was released.
  TScanner* Scanner() const { return m_pScanner; }

 protected:
  CHALScannnerT() : DispatchObject(hal_object_detail::kDispatchMethods) {}
  virtual ~CHALScannnerT() { ReleaseScanner(); }

  HRESULT FinalConstruct() {
    m_pModule = GetHALScannerModule();
    if (!m_pModule) return E_UNEXPECTED;
    m_pScanner =
        new (std::nothrow) TScanner(this, m_pModule->SymbolicName(), kLLDName, m_pModule->FirmwareUpdater(), false);
    if (!m_pScanner) return E_OUTOFMEMORY;
    m_pModule->AddLiveScanner(m_pScanner);
    return S_OK;
  }

 private:
  class CallScope {
   public:
    explicit CallScope(CHALScannnerT& object) : object_(object) {
      object_.AddRef();
      ++object_.m_lCallsInProgress;
    }
    ~CallScope() {
      --object_.m_lCallsInProgress;
      object_.Release();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    CHALScannnerT& object_;
  };

  std::atomic<ULONG> m_references{1};
  std::atomic<LONG> m_lCallsInProgress{0};
  IHALScannerModule* m_pModule = nullptr;
  // Changed on the apartment only, under m_csDeparture, which keeps the
  // scanner for ClientDeparted.
  TScanner* m_pScanner = nullptr;
  std::mutex m_csDeparture;
};
