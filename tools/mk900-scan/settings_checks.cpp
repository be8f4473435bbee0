// The checks of the scanner's settings documents through a client of the
// service, apart from the rest of hal_client.h: they need the XML parser,
// which hosts loaded into other programs do not link.
#include "hal_client.h"
#include "scanner_settings.h"

namespace scantool {

std::optional<std::string> check_offer(IQRMHAL& hal, const ScanOptions& options) {
  std::u16string supported;
  const HRESULT hr = control(hal, QRMHAL_CC_GET_SUPPORTED, {}, {}, &supported);
  if (hr != S_OK) return call_error("reading the supported settings", hr);
  return offer_problem(options, supported);
}

std::optional<std::string> check_settled(IQRMHAL& hal, const ScanOptions& options) {
  std::u16string current;
  const HRESULT hr = control(hal, QRMHAL_CC_GET_CURRENT, {}, {}, &current);
  if (hr != S_OK) return call_error("reading the current settings", hr);
  return settled_problem(options, current);
}

}  // namespace scantool
