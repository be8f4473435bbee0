/*
 * Wraps one IQRMHAL::Control call with empty variant buffers: an empty request goes as null, and
 * the reply is copied only when wanted.
 */
#include "hal_call.h"

#include "platform/bstr.h"
#include "platform/variant.h"

HRESULT CallControl(IQRMHAL& hal, LONG code, const std::u16string& request, std::u16string* reply) {
  platform::Bstr in(request);
  platform::Bstr out;
  platform::Variant bufferIn;
  platform::Variant bufferOut;
  const HRESULT hr =
      hal.Control(code, request.empty() ? nullptr : in.get(), out.out(), bufferIn.get(), bufferOut.get());
  if (reply) *reply = out.str();
  return hr;
}
