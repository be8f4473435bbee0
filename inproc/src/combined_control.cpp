// The control codes a combined scanner answers from both scanners: the
// settings split for SET_CURRENT, the settings merge, the status merge and
// the button report choice. The documents are worked on under the object
// lock, never across a call of either scanner.
#include "mk900_inproc.h"
#include "partner_calls.h"

namespace {

// A VT_UI4 status is read through ulVal and cast; any other type is read as lVal.
LONG StatusValue(const VARIANT& status) { return status.vt == VT_UI4 ? static_cast<LONG>(status.ulVal) : status.lVal; }

// A null output pointer leaves the reply alone; otherwise the old string is freed before the new
// one replaces it.
void ReplaceReply(BSTR* strXMLOut, const std::u16string& text) {
  if (!strXMLOut) return;
  SysFreeString(*strXMLOut);
  *strXMLOut = platform::Bstr(text).detach();
}

}  // namespace

// The MK900 gets its filtered settings first, and a non-S_OK result stops before the partner is
// asked. The partner's filter needs its feeder count, which is 0 when the documents do not know it
// yet. The source modes are taken last, only after both scanners have accepted their parts.
HRESULT CQRMHALMK900InProc::SetCurrentCombined(IQRMHAL& partner, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut,
                                               VARIANT* pvBufIn, VARIANT* pvBufOut) {
  const std::u16string_view settings = platform::bstr_view(strXMLIn);
  const std::optional<std::u16string> own_settings = inproc::OwnSettingsFilter(settings);
  if (!own_settings) return E_UNEXPECTED;
  platform::Bstr own_text(*own_settings);
  const HRESULT result = CQRMHALScannerInProc::raw_Control(lCC, own_text.get(), strXMLOut, pvBufIn, pvBufOut);
  if (result != S_OK) return result;

  int partner_sources = 0;
  {
    std::lock_guard lock(object_lock_);
    partner_sources = m_documents.PartnerCount(inproc::kFeederItems).value_or(0);
  }
  const std::optional<inproc::PartnerSettings> partner_settings =
      inproc::PartnerSettingsFilter(settings, partner_sources);
  if (!partner_settings) return E_UNEXPECTED;
  // When only the flatbed is chosen, the partner is not called and its settings mode is not taken,
  // but the source modes still are.
  if (!partner_settings->flatbed_only) {
    {
      std::lock_guard lock(object_lock_);
      // The settings mode is taken before the partner call, under the lock, which is released
      // before the call.
      m_documents.TakeSourceSettingsMode(settings);
    }
    platform::Bstr partner_text(partner_settings->document);
    const HRESULT hr = PartnerReplyReplaces(partner, lCC, partner_text.get(), strXMLOut, pvBufIn, pvBufOut);
    if (hr != S_OK) return hr;
  }
  std::lock_guard lock(object_lock_);
  m_documents.TakeSourceModes(settings);
  return S_OK;
}

// The partner's reply is merged with the MK900's reply already in strXMLOut. The output is
// replaced only when the merge yields a document; otherwise the MK900's own reply stays.
HRESULT CQRMHALMK900InProc::MergeSettings(IQRMHAL& partner, LONG lCC, BSTR* strXMLOut, bool rebuild) {
  const PartnerAnswer answer = AskPartner(partner, lCC);
  if (answer.hr != S_OK) return answer.hr;
  std::optional<std::u16string> combined;
  {
    std::lock_guard lock(object_lock_);
    const inproc::PartnerLabel label{m_partnerIdentity.name, m_partnerIdentity.model};
    combined =
        m_documents.Merge(answer.reply.view(), platform::bstr_view(strXMLOut ? *strXMLOut : nullptr), rebuild, label);
  }
  if (combined) ReplaceReply(strXMLOut, *combined);
  return answer.hr;
}

HRESULT CQRMHALMK900InProc::MergeStatus(IQRMHAL& partner, LONG lCC, VARIANT* pvBufOut) {
  VARIANT status;
  VariantInit(&status);
  // The status starts as VT_UI4 with 0, so a partner that writes nothing merges as 0.
  status.vt = VT_UI4;
  status.ulVal = 0;
  const PartnerAnswer answer = AskPartner(partner, lCC, &status);
  // The caller's status changes only on S_OK; VariantClear then releases whatever the partner put
  // in the local variant.
  if (answer.hr == S_OK && pvBufOut) inproc::MergeStatus(*pvBufOut, StatusValue(status));
  VariantClear(&status);
  return answer.hr;
}

HRESULT CQRMHALMK900InProc::ChooseButtons(IQRMHAL& partner, LONG lCC, BSTR* strXMLOut) {
  const PartnerAnswer answer = AskPartner(partner, lCC);
  if (answer.hr != S_OK) return answer.hr;
  // The own reply is the one already in strXMLOut, and it is replaced only when the partner's
  // report is chosen.
  const std::optional<std::u16string> report =
      inproc::ChooseButtonReport(platform::bstr_view(strXMLOut ? *strXMLOut : nullptr), answer.reply.view());
  if (report) ReplaceReply(strXMLOut, *report);
  return answer.hr;
}
