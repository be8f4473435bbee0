// Feeds a byte stream to both ends of the COM marshaller: as frames a
// server reads (checked, then run through the stub on a small object of
// every argument kind, whose reply is built), and as reply bodies a proxy
// takes for each method of the table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "com_wire.h"
#include "platform/bstr.h"

using namespace platform;
using namespace platform::detail;

namespace {

class IFuzzed : public IDispatch {
 public:
  virtual HRESULT Control(LONG code, BSTR text_in, BSTR* text_out, VARIANT* value_in, VARIANT* value_inout) = 0;
  virtual HRESULT Wait(LONG mode, LONG* value, DWORD milliseconds) = 0;

 protected:
  ~IFuzzed() = default;
};

// Touches every argument as a callee would: reads the ins, writes the outs.
class Fuzzed final : public IFuzzed {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT Control(LONG code, BSTR text_in, BSTR* text_out, VARIANT* value_in, VARIANT* value_inout) override {
    if (text_out) *text_out = SysAllocStringLen(text_in, SysStringLen(text_in));
    if (value_inout && value_in) VariantCopy(value_inout, value_in);
    return code;
  }
  HRESULT Wait(LONG mode, LONG* value, DWORD milliseconds) override {
    if (value) *value = mode + static_cast<LONG>(milliseconds);
    return mode;
  }
};

class FuzzedProxy final : public RemoteObject<IFuzzed> {
 public:
  using RemoteObject::RemoteObject;
  HRESULT Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT Wait(LONG, LONG*, DWORD) override { return E_NOTIMPL; }
};

using enum WireKind;
constexpr MarshalMethod kMethods[] = {
    marshal_method<&IFuzzed::Control, kLongIn, kBstrIn, kBstrOut, kVariantIn, kVariantInOut>(7),
    marshal_method<&IFuzzed::Wait, kLongIn, kLongOut, kDwordIn>(8),
};
constexpr MarshalTable kTable{IID_IUnknown, kMethods, make_proxy<FuzzedProxy>};

void as_server_frame(const FrameHeader& header, std::span<const BYTE> body) {
  RequestBody request;
  if (!read_request(header.kind, body, &kTable, request) || header.kind != FrameKind::kCall) return;
  Fuzzed object;
  IFuzzed* target = &object;
  const HRESULT hr = request.method->invoke(target, request.arguments.items().data());
  call_reply(hr, request.arguments.items());
}

void as_proxy_reply(std::span<const BYTE> body) {
  for (const MarshalMethod& method : kMethods) {
    LONG number = 0;
    BSTR text = nullptr;
    VARIANT in{}, inout{};
    ProxyArgument arguments[] = {proxy_argument(LONG{1}), proxy_argument(BSTR{nullptr}), proxy_argument(&text),
                                 proxy_argument(&in), proxy_argument(&inout)};
    if (method.kinds.size() == 3) {
      arguments[1] = proxy_argument(&number);
      arguments[2] = proxy_argument(DWORD{0});
    }
    take_call_reply(body, method, arguments);
    SysFreeString(text);
    VariantClear(&inout);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> rest(data, size);
  while (rest.size() >= kFrameHeaderSize) {
    const std::optional<FrameHeader> header = decode_header(rest.first<kFrameHeaderSize>());
    if (!header) break;
    rest = rest.subspan(kFrameHeaderSize);
    if (rest.size() < header->length) break;  // truncated
    const std::span<const BYTE> body = rest.first(header->length);
    rest = rest.subspan(header->length);
    as_server_frame(*header, body);
    as_proxy_reply(body);
  }
  return 0;
}
