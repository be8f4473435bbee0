// FeederPartner: the in-process client of a sheet-feeder scanner of the
// family, as the MK900's in-process client pairs with it. It answers
// IQRMHAL, IQRMModule (whose Control is IQRMHAL's), IQRMMemMgr and a
// minimal IDispatch, serves its settings documents and flat grey pages by
// script, and records every call. It has no service and no device.
//
// Before a successful open (code 14 naming the HAL_CLSID of a stand-in
// instance key) it knows no instance: every other call answers
// E_UNEXPECTED unrecorded.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "instance.h"
#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "page_filler.h"

namespace feeder_partner {

class FeederPartner final : public IQRMHAL, public IQRMModule, public IQRMMemMgr {
 public:
  FeederPartner();
  FeederPartner(const FeederPartner&) = delete;
  FeederPartner& operator=(const FeederPartner&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
  HRESULT UnlockScanner(LONG* lpStatus) override;
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;

  HRESULT Configure(ULONG flags, IUnknown* modPrecursor, uintptr_t context, IUnknown* host, BSTR strSettings) override;
  HRESULT Produce(IUnknown* plData) override;

  HRESULT CreateMMFile(BSTR strName, LONG lReqSize) override;
  HRESULT ReleaseMMFile(BSTR strName) override;

 private:
  ~FeederPartner();

  // The instance after a successful open.
  std::optional<Instance> OpenInstance();
  HRESULT Open(BSTR strXMLIn);
  // A control code other than open, for an opened instance.
  HRESULT Answer(const Instance& instance, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufOut);
  HRESULT PollSensor(const Instance& instance, BSTR path, BSTR* strXMLOut, VARIANT* pvBufOut);
  HRESULT ProducePage(const Instance& instance, IUnknown* plData);

  std::atomic<ULONG> references_{1};
  std::mutex mutex_;
  std::optional<Instance> instance_;
  std::u16string current_settings_;  // the last settings code 8 accepted; empty: the document
  PageFormat format_;
  PageProgress progress_;
};

}  // namespace feeder_partner
