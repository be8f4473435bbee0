/*
 * Wraps three calls on the partner's client so that any failed HRESULT becomes a thrown ComError,
 * while success codes such as S_FALSE still come back to the caller.
 */
#include "partner_calls.h"

#include "platform/variant.h"

HRESULT PartnerReplyReplaces(IQRMHAL& partner, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                             VARIANT* pvBufOut) {
  platform::Bstr reply;
  // The partner writes into a local Bstr, so the caller's own reply is untouched until the partner
  // has answered.
  const HRESULT hr = partner.Control(lCC, strXMLIn, reply.out(), pvBufIn, pvBufOut);
  if (strXMLOut) {
    SysFreeString(*strXMLOut);
    *strXMLOut = SUCCEEDED(hr) ? reply.detach() : nullptr;
  }
  return ThrowIfFailed(hr);
}

PartnerAnswer AskPartner(IQRMHAL& partner, LONG lCC, VARIANT* out) {
  VARIANT in;
  VARIANT own_out;
  VariantInit(&in);
  VariantInit(&own_out);
  PartnerAnswer answer;
  answer.hr = partner.Control(lCC, nullptr, answer.reply.out(), &in, out ? out : &own_out);
  VariantClear(&in);
  VariantClear(&own_out);
  // The throw comes only after both VARIANTs are cleared, so a failure still releases them.
  ThrowIfFailed(answer.hr);
  return answer;
}

platform::ComPtr<IQRMMemMgr> PartnerMemMgr(IQRMHAL& partner) {
  platform::ComPtr<IQRMMemMgr> memory;
  ThrowIfFailed(partner.QueryInterface(IID_IQRMMemMgr, memory.put_void()));
  return memory;
}
