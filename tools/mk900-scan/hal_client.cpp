/*
 * Helpers shared by the service clients: texts for result codes, the read-failure sentence, the
 * COM apartment held for an object's life, and the choice of an installed scanner by name.
 * read_error prefers the text from the operation's last Result element over the bare result text.
 */
#include "hal_client.h"

#include <cstdio>
#include <vector>

#include "driver_errors.h"
#include "platform/com.h"
#include "result_text.h"
#include "scanner_reach.h"

namespace scantool {

std::string hex(HRESULT hr) {
  char text[16];
  // A 16-byte buffer holds "0x", eight hex digits and the terminator, so E_FAIL prints as
  // "0x80004005".
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string result_text(HRESULT hr) {
  switch (hr) {
    case QRMHAL_LLD_FAILED: return "the low-level driver library failed the request (12)";
    case QRMHAL_BUSY: return "the scanner is busy: another client has it or is scanning (170)";
    case E_FAIL: return "the scanner cannot be reached (E_FAIL)";
    case E_ABORT: return "the scan was cancelled (E_ABORT)";
    case RPC_E_DISCONNECTED: return "the scanner service ended (RPC_E_DISCONNECTED)";
    case REGDB_E_CLASSNOTREG: return "the class is not registered (REGDB_E_CLASSNOTREG)";
    case CO_E_SERVER_EXEC_FAILURE: return "the scanner service did not start (CO_E_SERVER_EXEC_FAILURE)";
    case HRESULT_FROM_WIN32(ERROR_BUSY): return std::string(kInUseByAnother) + " (ERROR_BUSY)";
    case HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP):
      // The service's bound on connections, per user of a shared root and
      // in all: the scanner itself is there.
      return "the scanner service turns the connection away: it serves as many connections as it allows, of this "
             "user or in all; end programs that hold it open and try again (ERROR_REQ_NOT_ACCEP)";
    // Any code not listed is shown only as its hex value.
    default: return "error " + hex(hr);
  }
}

std::string call_error(const char* what, HRESULT hr) { return std::string(what) + " failed: " + result_text(hr); }

std::string read_error(HRESULT hr, const std::u16string& operation) {
  // Only the text from the last "<Result" onward is examined, and it is empty when the operation
  // has none.
  const size_t last = operation.rfind(u"<Result");
  const std::u16string result = last == std::u16string::npos ? std::u16string() : operation.substr(last);
  // The Result element's text is used only when the call returned E_FAIL and that element has a
  // non-empty Description.
  if (hr == E_FAIL && !element_text(result, u"Description").empty()) return read_failure_text(result);
  return call_error("reading the page", hr);
}

// hr_ is kept so that the destructor uninitializes only after a successful CoInitializeEx. The
// marshal table is registered whatever that call returned.
Apartment::Apartment(Marshalling marshalling) : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
  if (marshalling == Marshalling::hal) platform::register_marshal_table(kQRMHALMarshalTable);
}

Apartment::~Apartment() {
  if (SUCCEEDED(hr_)) CoUninitialize();
}

std::optional<InstalledScanner> choose_scanner(const std::string& wanted, std::string& error) {
  const std::vector<InstalledScanner> scanners = installed_scanners();
  for (const InstalledScanner& scanner : scanners) {
    // An empty name takes the first installed scanner; otherwise the first scanner that
    // names_scanner matches is taken.
    if (wanted.empty() || names_scanner(scanner, wanted)) return scanner;
  }
  const std::optional<std::string> other = wanted.empty() ? std::nullopt : not_an_mk900(wanted);
  // The messages are tried in order: the not_an_mk900 text, then nothing installed, then "no
  // scanner named".
  error = other ? *other : scanners.empty() ? nothing_installed() : "no scanner named '" + wanted + "' (see --list)";
  return std::nullopt;
}

}  // namespace scantool
