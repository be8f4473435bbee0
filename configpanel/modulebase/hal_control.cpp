// The module's one control call on the scanner.
#include "common/log_lines.h"
#include "module_base.h"
#include "platform/bstr.h"
#include "platform/error_text.h"

using common::Low32;

HRESULT CZQScannerQTModuleBase::SendHALControl(LONG lControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, VARIANT* pvBufIn,
                                               VARIANT* pvBufOut) {
  // Stays E_NOINTERFACE when there is no HAL, since only the HAL branch assigns hr.
  HRESULT hr = E_NOINTERFACE;
  // The caller's output, or the local one that catches a reply nobody asked for.
  BSTR localOut = nullptr;
  // Control always gets a place to write XML; a reply that lands in localOut is logged and freed
  // below.
  BSTR* out = pstrXMLOut ? pstrXMLOut : &localOut;
  CFuncTraceHolder trace;
  common::StartTrace(trace, *this, u"SendHALControl", &hr,
                     u"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                     static_cast<unsigned>(lControlCode), common::TextOrNull(strXMLIn), Low32(pstrXMLOut),
                     Low32(pvBufIn), Low32(pvBufOut));
  if (trace) trace->AddOutputParams(u"*pstrXMLOut=[0x%08X]", out, ParamDWORD, nullptr);
  if (m_pHAL) {
    // Empty VARIANTs are passed where the caller gave null buffers; VariantClear afterwards
    // releases whatever Control left in them.
    VARIANT localIn;
    VARIANT localBufOut;
    VariantInit(&localIn);
    VariantInit(&localBufOut);
    hr = m_pHAL->Control(lControlCode, strXMLIn, out, pvBufIn ? pvBufIn : &localIn, pvBufOut ? pvBufOut : &localBufOut);
    VariantClear(&localIn);
    VariantClear(&localBufOut);
    if (FAILED(hr)) {
      common::LogError(*this, u"SendHALControl Exception caught. Error = 0x%08X, Description: %s",
                       static_cast<unsigned>(hr), platform::hresult_text(hr).c_str());
    }
  }
  // Non-null only when the caller passed no out pointer and the HAL still returned XML.
  if (localOut) {
    common::LogWarn(*this, u"SendHALControl losing orphaned XML output: %s", localOut);
    SysFreeString(localOut);
  }
  // Ends the trace while hr, whose address the trace holds, has its final value.
  trace.Reset();
  return hr;
}
