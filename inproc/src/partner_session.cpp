// The partner's life in the in-process class: found through the device-
// class key and opened after the own open, described to the configuration
// plug-in, closed by the close code.
#include "combined_reply.h"
#include "common/xml_store.h"
#include "mk900_inproc.h"
#include "partner_calls.h"
#include "platform/com.h"

namespace {

// The request that opens the partner's own service class.
std::u16string PartnerOpenRequest(const std::u16string& service_class) {
  return u"<HAL_CLSID>\r\n\t" + service_class + u"\r\n</HAL_CLSID>";
}

// The own service class text of an open request that allows pairing;
// nothing for one without a root element or with DoNotCombine non-zero.
std::optional<std::u16string> PairingServiceClass(BSTR request) {
  MSXML6StoreSTL store;
  const std::u16string text(platform::bstr_view(request));
  std::optional<std::u16string> service_class;
  if (store.LoadFromString(text.c_str()) && store.SeekRoot() && store.GetAttributeInt(u"DoNotCombine", 0) == 0) {
    std::u16string root_text;
    store.GetText(root_text);
    service_class = root_text;
  }
  store.Close();
  return service_class;
}

// A new partner client of `identity`, opened; null when it cannot be made
// or does not open.
platform::ComPtr<IQRMHAL> CreatePartner(const inproc::PartnerIdentity& identity) {
  CLSID clsid{};
  platform::ComPtr<IQRMHAL> partner;
  if (CLSIDFromString(identity.inproc_class.c_str(), &clsid) != S_OK ||
      CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQRMHAL, partner.put_void()) != S_OK) {
    return {};
  }
  platform::Bstr request(PartnerOpenRequest(identity.service_class));
  platform::Bstr reply;
  VARIANT in;
  VARIANT out;
  VariantInit(&in);
  VariantInit(&out);
  const HRESULT hr = partner->Control(QRMHAL_CC_OPEN, request.get(), reply.out(), &in, &out);
  VariantClear(&out);
  return hr == S_OK ? partner : platform::ComPtr<IQRMHAL>();
}

}  // namespace

// A missing or failing partner leaves an uncombined scanner; the open's
// result stays the own scanner's. A partner of another name than the one
// the settings documents were made with drops them, so that they are made
// again from the new partner's settings.
void CQRMHALMK900InProc::OpenWithPartner(BSTR strXMLIn) {
  const std::optional<std::u16string> service_class = PairingServiceClass(strXMLIn);
  if (!service_class) return;
  const std::u16string name = inproc::FindPartnerName(*service_class);
  if (name.empty()) return;
  inproc::PartnerIdentity identity;
  const bool found = inproc::FindPartnerIdentity(name, identity);
  {
    std::lock_guard lock(object_lock_);
    m_partnerIdentity = identity;
    if (!found || m_partner) return;
  }
  platform::ComPtr<IQRMHAL> partner = CreatePartner(identity);
  if (!partner) return;
  std::lock_guard lock(object_lock_);
  if (m_partner) return;  // an open on another thread paired first
  m_documents.KeepOnlyFor(identity.name);
  m_partner = std::move(partner);
}

// The partner is released whatever it answers; its identity, the flags and
// the documents stay.
HRESULT CQRMHALMK900InProc::ClosePartner() {
  platform::ComPtr<IQRMHAL> partner;
  {
    std::lock_guard lock(object_lock_);
    partner = std::move(m_partner);
  }
  if (!partner) return S_OK;
  return AskPartner(*partner.get(), QRMHAL_CC_CLOSE).hr;
}

HRESULT CQRMHALMK900InProc::CombinedScannerReply(IQRMHAL& partner, BSTR* strXMLOut, VARIANT* pvBufOut) {
  if (!strXMLOut || !pvBufOut || pvBufOut->vt != VT_DISPATCH) return E_INVALIDARG;
  if (!pvBufOut->pdispVal) {
    ThrowIfFailed(partner.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pvBufOut->pdispVal)));
  }
  inproc::PartnerIdentity identity;
  {
    std::lock_guard lock(object_lock_);
    identity = m_partnerIdentity;
  }
  *strXMLOut = platform::Bstr(inproc::CombinedScannerDocument(identity)).detach();
  return S_OK;
}
