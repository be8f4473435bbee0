// Feeds a byte stream to both ends of the COM marshaller: as frames a
// server reads (checked, then run through the stub on a small object of
// every argument kind (the test local server's interface), whose reply is built), and as reply bodies a proxy
// takes for each method of the table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "com_wire.h"
#include "helpers/local_test_server.h"
#include "platform/bstr.h"

using namespace platform;
using namespace platform::detail;

namespace {

// Touches every argument as a callee would: reads the ins, writes the outs.
class Fuzzed final : public ILocalTestObject {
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
    // Any value of the caller's, so the sum wraps as unsigned arithmetic.
    if (value) *value = static_cast<LONG>(static_cast<DWORD>(mode) + milliseconds);
    return mode;
  }
};

void as_server_frame(const FrameHeader& header, std::span<const BYTE> body) {
  RequestBody request;
  if (!read_request(header.kind, body, &kLocalTestTable, request) || header.kind != FrameKind::kCall) return;
  Fuzzed object;
  ILocalTestObject* target = &object;
  const HRESULT hr = request.method->invoke(target, request.arguments.items().data());
  call_reply(hr, request.arguments.items());
}

void as_proxy_reply(std::span<const BYTE> body) {
  for (const MarshalMethod& method : local_test::kMethods) {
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
