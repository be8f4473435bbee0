#include "mk900_inproc.h"

#include <new>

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
static_assert(std::size(kServiceClasses) == 10);

}  // namespace

HRESULT CQRMHALMK900InProc::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object gives its outer object only its inner unknown.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CQRMHALMK900InProc(outer);
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->m_inner.QueryInterface(riid, ppv);
  object->m_inner.Release();
  return hr;
}

CQRMHALMK900InProc::CQRMHALMK900InProc(IUnknown* outer)
    : CLogClientSet(kFeature),
      DispatchObject<IQRMHAL>({}),
      DispatchObject<IQRMMemMgr>({}),
      DispatchObject<IQRMUIModule>({}),
      DispatchObject<IQRMModule>({}),
      m_controlling(outer ? outer : &m_inner) {
  m_model = u"MK900";
  for (size_t i = 0; i < m_serviceClasses.size(); ++i) m_serviceClasses[i] = kServiceClasses[i];
  m_moduleFile = kInProcLibraryFile;
  m_uiModuleFile = kConfigPanelLibraryFile;
  inproc::LockModule();
}

CQRMHALMK900InProc::~CQRMHALMK900InProc() {
  // The stores go with their owners; the partner is released without a
  // close code, as the own service is.
  m_partnerDocument.reset();
  m_ownDocument.reset();
  m_combinedDocument.reset();
  m_partner.reset();
  inproc::UnlockModule();
}

HRESULT CQRMHALMK900InProc::InnerUnknown::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown && object_.m_controlling != this) {
    // To its outer object the inner unknown is the aggregated object.
    *ppv = static_cast<IUnknown*>(this);
  } else if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQRMHAL) {
    *ppv = static_cast<IQRMHAL*>(&object_);
  } else if (riid == IID_IQRMModule) {
    *ppv = static_cast<IQRMModule*>(&object_);
  } else if (riid == IID_IQRMMemMgr) {
    *ppv = static_cast<IQRMMemMgr*>(&object_);
  } else if (riid == IID_IQRMUIModule) {
    *ppv = static_cast<IQRMUIModule*>(&object_);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A face's reference goes to the controlling unknown, the inner one's to
  // the object.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

ULONG CQRMHALMK900InProc::InnerUnknown::AddRef() { return ++object_.m_references; }

ULONG CQRMHALMK900InProc::InnerUnknown::Release() {
  const ULONG left = --object_.m_references;
  if (left == 0) delete &object_;
  return left;
}

HRESULT CQRMHALMK900InProc::QueryInterface(REFIID riid, void** ppv) { return m_controlling->QueryInterface(riid, ppv); }
ULONG CQRMHALMK900InProc::AddRef() { return m_controlling->AddRef(); }
ULONG CQRMHALMK900InProc::Release() { return m_controlling->Release(); }

HRESULT CQRMHALMK900InProc::LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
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
