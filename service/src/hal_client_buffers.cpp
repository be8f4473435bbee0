// Codes 20 and 21: the client's named mappings that the scanner holds
// open for it, and code 30, the pass-through request.
#include <optional>

#include "common/xml_store.h"
#include "hal_variants.h"
#include "lld_words.h"
#include "mk900/qrmhal.h"
#include "pass_through_words.h"
#include "platform/caller_identity.h"
#include "platform/com_marshal.h"
#include "platform/wide_string.h"
#include "service/qrmhal_scanner.h"

namespace {

// "/Parameters/MMFName" of a Parameters document, when it parses, has the
// name and (with `need_size`) a "/Parameters/ReqSize" other than -1.
std::optional<std::u16string> ParameterName(BSTR xml, bool need_size) {
  if (!xml) return std::nullopt;
  MSXML6StoreSTL store;
  std::u16string name;
  const std::u16string text(platform::bstr_view(xml));
  if (!store.LoadFromString(text.c_str()) || !store.SeekRoot() || !store.GetValue(u"/Parameters/MMFName", name)) {
    return std::nullopt;
  }
  if (need_size && store.GetValueInt(u"/Parameters/ReqSize", -1) == -1) return std::nullopt;
  return name;
}

HRESULT LastErrorResult() {
  const DWORD error = platform::last_error();
  return error == ERROR_SUCCESS ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(error);
}

// Opens the mapping a client named for reading and writing. The service
// acts with its own rights, so the mapping must be the calling user's:
// E_ACCESSDENIED for another user's.
HRESULT OpenClientMapping(const std::u16string& name, platform::FileMapping& mapping) {
  const auto utf8 = platform::try_to_utf8(name);
  if (!utf8) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  mapping = platform::FileMapping::open(*utf8, platform::MapAccess::kReadWrite);
  if (!mapping) return LastErrorResult();
  if (mapping.owner_uid() != platform::caller_identity().user_id) {
    mapping = {};
    return E_ACCESSDENIED;
  }
  return S_OK;
}

}  // namespace

HRESULT CQRMHALScannerBase::ControlAllocateVBuffer(BSTR strXMLIn) {
  HRESULT hr = E_INVALIDARG;
  if (const auto name = ParameterName(strXMLIn, true)) {
    if (m_mapMMFiles.contains(*name)) {
      hr = QRMHAL_E_BUFFER_EXISTS;
      if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_ALLOCATEVBUFF VBuffer already exists: \"%s\"", name->c_str());
    } else if (ClientBufferTicket ticket = ClientBufferTicket::Take(platform::caller_identity()); !ticket) {
      hr = HRESULT_FROM_WIN32(kErrorTooManyClientBuffers);
      if (ErrorLogOn()) {
        _LogFmtError(u"QRMHAL_CC_ALLOCATEVBUFF Too many VBuffers held for the client: \"%s\"", name->c_str());
      }
    } else {
      platform::FileMapping mapping;
      hr = OpenClientMapping(*name, mapping);
      if (SUCCEEDED(hr)) {
        m_mapMMFiles.emplace(*name, ClientMapping{std::move(mapping), std::move(ticket)});
      } else if (ErrorLogOn()) {
        _LogFmtError(u"QRMHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"%s\", Result=0x%08X", name->c_str(),
                     static_cast<unsigned>(hr));
      }
    }
  }
  if (hr == E_INVALIDARG && ErrorLogOn()) {
    _LogFmtError(u"QRMHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"%s\"", ReplyText(strXMLIn));
  }
  return hr;
}

HRESULT CQRMHALScannerBase::ControlReleaseVBuffer(BSTR strXMLIn) {
  const auto name = ParameterName(strXMLIn, false);
  if (!name) {
    if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"%s\"", ReplyText(strXMLIn));
    return E_INVALIDARG;
  }
  // The map holds only mappings that opened, so there is no empty handle
  // to warn about.
  if (m_mapMMFiles.erase(*name) == 0) {
    if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_RELEASEVBUFF VBuffer not found: \"%s\"", name->c_str());
    return QRMHAL_E_BUFFER_NOT_FOUND;
  }
  return S_OK;
}

HRESULT CQRMHALScannerBase::ControlPassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  if (!LibraryLoaded() || !IsByteVector(*pvBufIn)) return E_FAIL;
  const PassThroughWords words = ParsePassThroughWords(platform::bstr_view(strXMLIn));
  if (words.count < 3) return QRMHAL_LLD_FAILED;

  SAFEARRAY* out_array = nullptr;
  if (words.values[0] == 1) {
    // The client could not receive more than the marshaller carries, and
    // the service would allocate it before the library looks at the word.
    if (words.values[2] > platform::kMaxMarshalValueBytes) return E_OUTOFMEMORY;
    out_array = SafeArrayCreateVector(VT_UI1, 0, words.values[2]);
    if (!out_array) return E_OUTOFMEMORY;
    VariantClear(pvBufOut);
    pvBufOut->vt = VT_ARRAY | VT_UI1;
    pvBufOut->parray = out_array;
  }
  size_t out_size = out_array ? out_array->rgsabound[0].cElements : 0;
  LLDReply reply;
  {
    ByteVectorAccess in(pvBufIn->parray);
    std::optional<ByteVectorAccess> out;
    if (out_array) out.emplace(out_array);
    reply = CallLLD(m_pvDevHandle, kLLDPassThrough, strXMLIn, strXMLOut, in.data(), in.size(),
                    out ? out->data() : nullptr, out_array ? &out_size : nullptr);
  }
  if (!reply.ok) {
    if (ErrorLogOn()) _LogFmtError(u"QRMHAL_CC_PASS_THROUGH Failed: \"%s\"", ReplyText(reply.result.get()));
    return QRMHAL_LLD_FAILED;
  }
  // A library that reports more than it was given room for cannot grow the
  // array.
  if (out_array && out_size < out_array->rgsabound[0].cElements) {
    out_array->rgsabound[0].cElements = static_cast<ULONG>(out_size);
  }
  if (DataTraceOn()) _LogDataFmtInfo(u"QRMHAL_CC_PASS_THROUGH: \"%s\"", ReplyText(reply.result.get()));
  return S_OK;
}
