// The proxy's single control requests: SendHALControl, the named-buffer
// requests (codes 20 and 21) and the configuration plug-in's path.
#include "client_log.h"
#include "com_error.h"
#include "common/utilities.h"
#include "platform/bstr.h"
#include "platform/error_text.h"
#include "platform/module.h"
#include "platform/wide_string.h"
#include "scanner_inproc.h"

using inproc::Low32;
using inproc::TextOrNull;

namespace {

// `text` as XML character data and attribute text.
std::u16string EscapeXml(const char16_t* text) {
  std::u16string escaped;
  // A null text escapes to an empty string.
  for (const char16_t* c = text ? text : u""; *c; ++c) {
    switch (*c) {
      case u'&': escaped += u"&amp;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      case u'"': escaped += u"&quot;"; break;
      // Both quote kinds are escaped, so the result can sit inside an attribute quoted either way.
      case u'\'': escaped += u"&apos;"; break;
      default: escaped += *c;
    }
  }
  return escaped;
}

// The folder part of `path` up to and including its last "/"; the search
// does not look at the first character, so a path without a later "/"
// gives just its first character.
std::string FolderOf(const std::string& path) {
  // For a size of 0 or 1 the search is skipped. For example, "C:/app/x.dll" gives "C:/app/", while
  // "x.dll" and "/x" both give their first character.
  const size_t slash = path.size() > 1 ? path.find_last_of('/') : std::string::npos;
  if (slash == std::string::npos || slash == 0) return path.substr(0, 1);
  return path.substr(0, slash + 1);
}

}  // namespace

HRESULT CQRMHALScannerInProc::SendHALControl(ULONG code, BSTR xml) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"SendHALControl", &hr,
                     u"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                     code, TextOrNull(xml), 0u, 0u, 0u);
  platform::Bstr reply;
  VARIANT in;
  VARIANT out;
  VariantInit(&in);
  VariantInit(&out);
  try {
    // raw_Control is virtual, so a class that overrides it handles the request, and any routing it
    // adds applies here too.
    hr = raw_Control(static_cast<LONG>(code), xml, reply.out(), &in, &out);
  } catch (const ComError& error) {
    hr = error.hr;
    inproc::LogError(*this, u"SendHALControl Exception caught. Error = 0x%08X, Description: %s", hr,
                     platform::hresult_text(hr).c_str());
  }
  // Reply text is logged and then freed with `reply`; callers receive only the HRESULT.
  if (!reply.is_null()) inproc::LogWarn(*this, u"SendHALControl losing orphaned XML output: %s", reply.get());
  // Both VARIANTs are cleared on every path, releasing anything the call placed in `out`.
  VariantClear(&in);
  VariantClear(&out);
  trace.Reset();
  return hr;
}

HRESULT CQRMHALScannerInProc::CreateMMFile(BSTR strName, LONG lReqSize) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"CreateMMFile", &hr, u"strName = %s, lReqSize = %d", TextOrNull(strName), lReqSize);
  // The name is escaped so that XML-special characters still give well-formed text. For example,
  // "a&b" with 4096 gives <MMFName>a&amp;b</MMFName><ReqSize>4096</ReqSize>.
  const platform::Bstr request(u"<Parameters><MMFName>" + EscapeXml(strName) + u"</MMFName><ReqSize>" +
                               FormatStringC(u"%d", lReqSize) + u"</ReqSize></Parameters>");
  hr = SendHALControl(QRMHAL_CC_ALLOCATEVBUFF, request.get());
  trace.Reset();
  return hr;
}

HRESULT CQRMHALScannerInProc::ReleaseMMFile(BSTR strName) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"ReleaseMMFile", &hr, u"strName = %s", TextOrNull(strName));
  const platform::Bstr request(u"<Parameters><MMFName>" + EscapeXml(strName) + u"</MMFName></Parameters>");
  hr = SendHALControl(QRMHAL_CC_RELEASEVBUFF, request.get());
  trace.Reset();
  return hr;
}

HRESULT CQRMHALScannerInProc::raw_DLLPath(BSTR* strDLLPath) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"raw_DLLPath", &hr, u"strDLLPath = 0x%08X", Low32(strDLLPath));
  if (!strDLLPath) {
    hr = E_FAIL;
  } else {
    // The plug-in is looked for beside the loaded library: the folder of m_moduleFile's loaded
    // path joined with m_uiModuleFile.
    const std::string module = platform::loaded_module_path(m_moduleFile).string();
    // Without the library loaded there is no folder to name.
    *strDLLPath =
        module.empty() ? nullptr : SysAllocString(platform::to_utf16(FolderOf(module) + m_uiModuleFile).c_str());
    // A null result, including a failed SysAllocString, gives E_FAIL.
    hr = *strDLLPath ? S_OK : E_FAIL;
  }
  trace.Reset();
  return hr;
}
