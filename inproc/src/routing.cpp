// The routed operations of the in-process class: each goes to the own
// scanner (the proxy's body), to the partner, or to both. Without a partner
// every one acts on the own scanner.
#include "com_error.h"
#include "mk900_inproc.h"

namespace {

// Bit 30 of a control word: with code 4, the question for the partner's
// description.
constexpr DWORD kPartnerQuestionBit = 0x40000000;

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

HRESULT CQRMHALMK900InProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  return CQRMHALScannerInProc::raw_LockScanner(lPID, lpStatus, dwTimeout);
}

HRESULT CQRMHALMK900InProc::raw_UnlockScanner(LONG* lpStatus) {
  return CQRMHALScannerInProc::raw_UnlockScanner(lpStatus);
}

HRESULT CQRMHALMK900InProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  if (const auto partner = ActingPartner()) {
    return ThrowIfFailed(partner->Read(strMMRasterName, strMMMetaData, lSessionBoundary));
  }
  return CQRMHALScannerInProc::raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
}

HRESULT CQRMHALMK900InProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  const DWORD code = QRMHALCode(lCC);
  const bool standard = QRMHALIsStandard(lCC);
  const bool flagged = (static_cast<DWORD>(lCC) & (kQRMHALNonStandardBit | kPartnerQuestionBit)) != 0;
  // The description of the partner: there is none to give.
  if (code == QRMHAL_CC_INFO && flagged && !Partner()) return E_NOTIMPL;
  // The cancel reaches the own scanner when it owns the scan or works alone.
  if (standard && code == QRMHAL_CC_CANCEL_OPERATION && ActingPartner()) return S_OK;
  return CQRMHALScannerInProc::raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

HRESULT CQRMHALMK900InProc::CreateMMFile(BSTR strName, LONG lReqSize) {
  return AtFace([&] { return CQRMHALScannerInProc::CreateMMFile(strName, lReqSize); });
}

HRESULT CQRMHALMK900InProc::ReleaseMMFile(BSTR strName) {
  return AtFace([&] { return CQRMHALScannerInProc::ReleaseMMFile(strName); });
}

HRESULT CQRMHALMK900InProc::raw_DLLPath(BSTR* strDLLPath) { return CQRMHALScannerInProc::raw_DLLPath(strDLLPath); }
