// CQRMHALMK900InProc: the in-process scanner class that applications
// create (CLSID_QRMHALMK900InProc). It serves four faces over the proxy
// CQRMHALScannerInProc: IQRMHAL, IQRMModule, IQRMMemMgr and IQRMUIModule,
// each with IDispatch from the runtime's table helper. IUnknown, IDispatch
// and IQRMHAL answer with the IQRMHAL face.
//
// The class can pair the MK900 (its "own" scanner, reached through the
// proxy) with a partner scanner's own in-process client. Without a partner
// every routed operation acts on the own scanner. The routed operations
// (routing.cpp) override the proxy's virtual operations, so the proxy's
// inner calls are routed too; Configure and Produce with the choice of
// the scanner that owns the scan are in source_choice.cpp.
//
// The class can be aggregated (platform/aggregation.h): every face's
// IUnknown goes to the controlling unknown. Each live object counts in the
// module's lock count.
//
// The fields below are guarded by the proxy's object lock; no call on the
// service or the partner is made while it is held. Every face catches
// ComError (a failed partner call) and returns its HRESULT.
#pragma once

#include <memory>
#include <string>

#include "inproc/settings_merge.h"
#include "partner_lookup.h"
#include "platform/aggregation.h"
#include "platform/dispatch.h"
#include "scanner_inproc.h"

class CQRMHALMK900InProc final : public platform::DispatchObject<IQRMHAL>,
                                 public platform::DispatchObject<IQRMMemMgr>,
                                 public platform::DispatchObject<IQRMUIModule>,
                                 public platform::DispatchObject<IQRMModule>,
                                 public CQRMHALScannerInProc,
                                 private platform::Aggregable {
 public:
  // The object map's creator: an aggregated object for a non-null `outer`
  // (which must then ask for IUnknown, else CLASS_E_NOAGGREGATION).
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return Aggregable::Create<CQRMHALMK900InProc>(outer, riid, ppv);
  }

  // IUnknown of every face, through the controlling unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IQRMHAL
  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
  HRESULT UnlockScanner(LONG* lpStatus) override;
  // IQRMHAL::Control and IQRMModule::Control: one operation.
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
  // IQRMUIModule
  HRESULT DLLPath(BSTR* strDLLPath) override;

  // The proxy's virtual operations, routed (routing.cpp). Each is also the
  // face of the same name where an interface has it (IQRMModule::Configure
  // and Produce, IQRMMemMgr::CreateMMFile and ReleaseMMFile): those faces
  // catch ComError themselves.
  IQRMMemMgr* GetMemMgr() override;
  HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
  HRESULT raw_UnlockScanner(LONG* lpStatus) override;
  HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
  HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT Configure(ULONG flags, IUnknown* modPrecursor, uintptr_t context, IUnknown* host, BSTR strSettings) override;
  HRESULT Produce(IUnknown* plData) override;
  HRESULT CreateMMFile(BSTR strName, LONG lReqSize) override;
  HRESULT ReleaseMMFile(BSTR strName) override;
  HRESULT raw_DLLPath(BSTR* strDLLPath) override;

 private:
  friend class platform::Aggregable;

  explicit CQRMHALMK900InProc(IUnknown* outer);
  ~CQRMHALMK900InProc() override;

  // IUnknown, IDispatch and IQRMHAL answer with the IQRMHAL face.
  IUnknown* FindFace(REFIID riid) override;

  // The partner, as a counted reference taken under the object lock.
  platform::ComPtr<IQRMHAL> Partner();
  // The partner when it acts for Read, CreateMMFile, ReleaseMMFile and the
  // cancel code (it exists and the own scanner does not own the scan); null
  // when the own scanner acts.
  platform::ComPtr<IQRMHAL> ActingPartner();
  // The routing's steps with a partner (routing.cpp, partner_session.cpp).
  // Whether the own scanner is asked for the control word.
  bool OwnIsAsked(LONG lCC, BSTR strXMLIn);
  // The partner's side of a control word whose own side answered `result`.
  HRESULT PartnerSide(IQRMHAL& partner, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut,
                      HRESULT result);
  // SET_CURRENT with a partner: each scanner gets its part of the settings.
  HRESULT SetCurrentCombined(IQRMHAL& partner, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                             VARIANT* pvBufOut);
  // Codes 6, 7 and 9: the partner's settings merged with the own reply.
  HRESULT MergeSettings(IQRMHAL& partner, LONG lCC, BSTR* strXMLOut, bool rebuild);
  HRESULT MergeStatus(IQRMHAL& partner, LONG lCC, VARIANT* pvBufOut);
  HRESULT ChooseButtons(IQRMHAL& partner, LONG lCC, BSTR* strXMLOut);
  // The partner's description (code 4 with bit 30 or 31).
  HRESULT CombinedScannerReply(IQRMHAL& partner, BSTR* strXMLOut, VARIANT* pvBufOut);
  // After the own open answered S_OK: looks the partner up and opens it,
  // unless the request forbids pairing.
  void OpenWithPartner(BSTR strXMLIn);
  // Closes and releases the partner; its close result.
  HRESULT ClosePartner();

  // Chooses the scanner that owns the scan for `settings` and sets the
  // flags; answers own owns source.
  bool ChooseSource(BSTR settings);

  // The combined state (guarded by object_lock_).
  platform::ComPtr<IQRMHAL> m_partner;
  inproc::PartnerIdentity m_partnerIdentity;  // its device-class key values
  bool m_ownOwnsSource = false;               // the MK900 does the next scan
  bool m_bothSources = false;                 // flatbed and a partner source selected together
  bool m_autoFeed = false;                    // a selected partner source feeds automatically
  bool m_partnerFailed = false;               // the partner's Produce failed in this configuration
  inproc::CombinedDocuments m_documents;      // the partner's, the own and the combined settings
};
