// Calls on the partner scanner's client. Each raises ComError when the
// partner fails (the routed operation's result is then that failure) and
// passes any other result through.
#pragma once

#include "com_error.h"
#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "platform/bstr.h"
#include "platform/com_ptr.h"

// The partner's Control with the caller's five arguments, except that its
// reply text replaces the own reply in *strXMLOut (the own text is freed
// first; on a failure *strXMLOut is left null).
HRESULT PartnerReplyReplaces(IQRMHAL& partner, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                             VARIANT* pvBufOut);

// The partner's answer to a control word asked with no input text, an
// empty input VARIANT and `out` (an empty one of its own when null).
struct PartnerAnswer {
  HRESULT hr = S_OK;
  platform::Bstr reply;
};
PartnerAnswer AskPartner(IQRMHAL& partner, LONG lCC, VARIANT* out = nullptr);

// The partner's IQRMMemMgr.
platform::ComPtr<IQRMMemMgr> PartnerMemMgr(IQRMHAL& partner);
