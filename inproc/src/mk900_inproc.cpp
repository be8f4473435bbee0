/*
 * Builds and tears down the in-process MK900 client. The constructor fills in the model, the ten
 * service classes and the library file names, and takes a module lock that the destructor
 * releases. QueryInterface, AddRef and Release go through the controlling unknown, so an
 * aggregating outer object keeps one identity and count. Each method face runs its raw_
 * counterpart inside AtFace, so a ComError or memory shortage becomes an HRESULT.
 */
#include "mk900_inproc.h"

#include "com_error.h"
#include "inproc_module.h"

namespace {

// The service's ten classes, one per instance digit, as the service's
// instance table stores them.
constexpr const char16_t* kServiceClasses[] = {
    u"{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}", u"{521B0DD8-DCFA-41f2-88C1-14DDBBCBFEB5}",
    u"{A2B1EB80-56FE-4e09-9FD3-ED592AD18B71}", u"{5B36BF8A-F797-49f9-A41F-C86065821D7A}",
    u"{7BC78CA3-CCDB-4b11-B56A-D42B03E50AAC}", u"{32A4085A-FAAA-45f5-AF86-40DCB9D2AC7A}",
    u"{76229F73-5F9E-4eec-9220-F55EA77E8DD9}", u"{F371AEE8-7A88-40a8-8DFE-B6B2F2A95F6F}",
    u"{270AF19A-6CA6-4548-97A4-2A42E5728050}", u"{FBD2D30D-8F38-4633-89BE-6123DC71B118}",
};
// The table must hold exactly ten classes, one for each instance digit.
static_assert(std::size(kServiceClasses) == 10);

}  // namespace

CQRMHALMK900InProc::CQRMHALMK900InProc(IUnknown* outer)
    : CLogClientSet(kFeature),
      DispatchObject<IQRMHAL>({}),
      DispatchObject<IQRMMemMgr>({}),
      DispatchObject<IQRMUIModule>({}),
      DispatchObject<IQRMModule>({}),
      Aggregable(outer) {
  m_model = u"MK900";
  // Slot i gets the service class of instance digit i.
  for (size_t i = 0; i < m_serviceClasses.size(); ++i) m_serviceClasses[i] = kServiceClasses[i];
  m_moduleFile = kInProcLibraryFile;
  m_uiModuleFile = kConfigPanelLibraryFile;
  // Each live object counts in the module lock count until its destructor's UnlockModule.
  inproc::LockModule();
}

CQRMHALMK900InProc::~CQRMHALMK900InProc() {
  // The documents go first (the partner's, the own, the combined), then the
  // partner is released without a close code, as the own service is.
  m_documents = inproc::CombinedDocuments();
  m_partner.reset();
  inproc::UnlockModule();
}

IUnknown* CQRMHALMK900InProc::FindFace(REFIID riid) {
  // IUnknown and IDispatch both resolve to the IQRMHAL face, so they share one pointer; an unknown
  // interface gives null.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMHAL) return static_cast<IQRMHAL*>(this);
  if (riid == IID_IQRMModule) return static_cast<IQRMModule*>(this);
  if (riid == IID_IQRMMemMgr) return static_cast<IQRMMemMgr*>(this);
  if (riid == IID_IQRMUIModule) return static_cast<IQRMUIModule*>(this);
  return nullptr;
}

HRESULT CQRMHALMK900InProc::QueryInterface(REFIID riid, void** ppv) { return controlling().QueryInterface(riid, ppv); }
ULONG CQRMHALMK900InProc::AddRef() { return controlling().AddRef(); }
ULONG CQRMHALMK900InProc::Release() { return controlling().Release(); }

HRESULT CQRMHALMK900InProc::LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  // A ComError raised by a partner call inside the raw method comes back as its HRESULT.
  return AtFace([&] { return raw_LockScanner(lPID, lpStatus, dwTimeout); });
}

HRESULT CQRMHALMK900InProc::UnlockScanner(LONG* lpStatus) {
  return AtFace([&] { return raw_UnlockScanner(lpStatus); });
}

HRESULT CQRMHALMK900InProc::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  return AtFace([&] { return raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut); });
}

HRESULT CQRMHALMK900InProc::Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  return AtFace([&] { return raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary); });
}

HRESULT CQRMHALMK900InProc::DLLPath(BSTR* strDLLPath) {
  return AtFace([&] { return raw_DLLPath(strDLLPath); });
}
