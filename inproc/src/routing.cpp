// The routed operations of the in-process class: each goes to the own
// scanner (the proxy's body), to the partner, or to both. Without a partner
// every one acts on the own scanner. Partner calls raise ComError for a
// failure (partner_calls.h); the faces turn it into their result.
#include "com_error.h"
#include "mk900_inproc.h"
#include "partner_calls.h"

namespace {

// Bit 30 of a control word: with code 4, the question for the partner's
// description.
constexpr DWORD kPartnerQuestionBit = 0x40000000;

bool IsStandardCode(LONG lCC, LONG code) {
  return QRMHALIsStandard(lCC) && QRMHALCode(lCC) == static_cast<DWORD>(code);
}

}  // namespace

platform::ComPtr<IQRMHAL> CQRMHALMK900InProc::Partner() {
  std::lock_guard lock(object_lock_);
  return m_partner;
}

platform::ComPtr<IQRMHAL> CQRMHALMK900InProc::ActingPartner() {
  std::lock_guard lock(object_lock_);
  return m_ownOwnsSource ? platform::ComPtr<IQRMHAL>() : m_partner;
}

IQRMMemMgr* CQRMHALMK900InProc::GetMemMgr() { return static_cast<IQRMMemMgr*>(this); }

// Both scanners are locked, or neither: a partner that does not lock undoes
// the own lock, and the caller gets the partner's answer and status.
HRESULT CQRMHALMK900InProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  const HRESULT result = CQRMHALScannerInProc::raw_LockScanner(lPID, lpStatus, dwTimeout);
  const platform::ComPtr<IQRMHAL> partner = Partner();
  if (!partner || result != S_OK) return result;
  LONG partner_status = 0;
  const HRESULT hr = partner->LockScanner(lPID, &partner_status, dwTimeout);
  if (hr == S_OK) return S_OK;
  LONG own_status = 0;
  CQRMHALScannerInProc::raw_UnlockScanner(&own_status);
  *lpStatus = partner_status;
  return ThrowIfFailed(hr);
}

// The own scanner's failure wins over the partner's answer.
HRESULT CQRMHALMK900InProc::raw_UnlockScanner(LONG* lpStatus) {
  const HRESULT result = CQRMHALScannerInProc::raw_UnlockScanner(lpStatus);
  const platform::ComPtr<IQRMHAL> partner = Partner();
  if (!partner) return result;
  LONG partner_status = 0;
  const HRESULT hr = partner->UnlockScanner(&partner_status);
  return result != S_OK ? result : ThrowIfFailed(hr);
}

HRESULT CQRMHALMK900InProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  if (const auto partner = ActingPartner()) {
    return ThrowIfFailed(partner->Read(strMMRasterName, strMMMetaData, lSessionBoundary));
  }
  return CQRMHALScannerInProc::raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
}

HRESULT CQRMHALMK900InProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  const DWORD code = QRMHALCode(lCC);
  const platform::ComPtr<IQRMHAL> partner = Partner();
  if (partner && IsStandardCode(lCC, QRMHAL_CC_SET_CURRENT)) {
    return SetCurrentCombined(*partner.get(), lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  // The sensor and control items of a combined scanner are the partner's.
  const bool partner_only =
      partner && (IsStandardCode(lCC, QRMHAL_CC_POLL_SENSOR) || IsStandardCode(lCC, QRMHAL_CC_CONTROL));
  HRESULT result = S_OK;
  if (!partner_only) {
    const bool flagged = (static_cast<DWORD>(lCC) & (kQRMHALNonStandardBit | kPartnerQuestionBit)) != 0;
    if (code == QRMHAL_CC_INFO && flagged) {
      return partner ? CombinedScannerReply(*partner.get(), strXMLOut, pvBufOut) : E_NOTIMPL;
    }
    if (OwnIsAsked(lCC, strXMLIn)) {
      result = CQRMHALScannerInProc::raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
      if (result != S_OK && result != E_NOTIMPL) return result;
    }
    if (result == S_OK && IsStandardCode(lCC, QRMHAL_CC_OPEN)) {
      OpenWithPartner(strXMLIn);
      return S_OK;
    }
  }
  if (!partner) return result;
  return PartnerSide(*partner.get(), lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut, result);
}

// A button poll goes to a scanner only when its path selects an item of
// that scanner's settings (known once they were merged); the cancel reaches
// the own scanner when it owns the scan or works alone.
bool CQRMHALMK900InProc::OwnIsAsked(LONG lCC, BSTR strXMLIn) {
  if (IsStandardCode(lCC, QRMHAL_CC_POLL_BUTTON)) {
    const std::u16string path(platform::bstr_view(strXMLIn));
    std::lock_guard lock(object_lock_);
    const std::optional<int> selected = m_documents.OwnCount(path.c_str());
    return !selected || *selected > 0;
  }
  if (IsStandardCode(lCC, QRMHAL_CC_CANCEL_OPERATION)) return !ActingPartner();
  return true;
}

HRESULT CQRMHALMK900InProc::PartnerSide(IQRMHAL& partner, LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                        VARIANT* pvBufOut, HRESULT result) {
  if (!QRMHALIsStandard(lCC)) return PartnerReplyReplaces(partner, lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  switch (QRMHALCode(lCC)) {
    case QRMHAL_CC_STATUS: return MergeStatus(partner, lCC, pvBufOut);
    case QRMHAL_CC_INFO: return result;
    case QRMHAL_CC_GET_SUPPORTED:
    case QRMHAL_CC_GET_CURRENT: return MergeSettings(partner, lCC, strXMLOut, false);
    case QRMHAL_CC_RESET_SETTINGS: return MergeSettings(partner, lCC, strXMLOut, true);
    case QRMHAL_CC_CLOSE: return ClosePartner();
    case QRMHAL_CC_POLL_BUTTON: {
      const std::u16string path(platform::bstr_view(strXMLIn));
      std::optional<int> selected;
      {
        std::lock_guard lock(object_lock_);
        selected = m_documents.PartnerCount(path.c_str());
      }
      if (!selected || *selected == 0) return result;
      return PartnerReplyReplaces(partner, lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    }
    case QRMHAL_CC_POLL_BUTTONS: return ChooseButtons(partner, lCC, strXMLOut);
    default: return PartnerReplyReplaces(partner, lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
}

HRESULT CQRMHALMK900InProc::CreateMMFile(BSTR strName, LONG lReqSize) {
  return AtFace([&] {
    if (const auto partner = ActingPartner())
      return ThrowIfFailed(PartnerMemMgr(*partner.get())->CreateMMFile(strName, lReqSize));
    return CQRMHALScannerInProc::CreateMMFile(strName, lReqSize);
  });
}

HRESULT CQRMHALMK900InProc::ReleaseMMFile(BSTR strName) {
  return AtFace([&] {
    if (const auto partner = ActingPartner())
      return ThrowIfFailed(PartnerMemMgr(*partner.get())->ReleaseMMFile(strName));
    return CQRMHALScannerInProc::ReleaseMMFile(strName);
  });
}

HRESULT CQRMHALMK900InProc::raw_DLLPath(BSTR* strDLLPath) { return CQRMHALScannerInProc::raw_DLLPath(strDLLPath); }
