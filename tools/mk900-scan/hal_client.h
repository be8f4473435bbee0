// What the scan tool's two clients of the scanner service share: the
// thread's apartment, one Control call, the texts of the service's results
// and the choice of an installed scanner by the name the user gives.
#pragma once

#include <optional>
#include <string>

#include "installed_scanners.h"
#include "mk900/qrmhal.h"
#include "platform/variant.h"
#include "scan_options.h"

namespace scantool {

// "0x%08X".
std::string hex(HRESULT hr);
// What a result of the service means to the user.
std::string result_text(HRESULT hr);
// "<what> failed: <result_text>".
std::string call_error(const char* what, HRESULT hr);
// Why a Read failed: the library's last Result in `operation` when it wrote
// one, else the result's text.
std::string read_error(HRESULT hr, const std::u16string& operation);

// This thread in the multithreaded apartment for the object's life. With
// Marshalling::hal the marshalling of IQRMHAL becomes known to the process,
// for a caller that reaches the service itself. A library that may be
// unloaded while the process goes on (the TWAIN data source) registers
// nothing: the platform would keep its table, and proxies made from it,
// after the library is gone. Through the in-process client it needs none of
// its own, since the client brings its own table.
enum class Marshalling { hal, none };

class Apartment {
 public:
  explicit Apartment(Marshalling marshalling = Marshalling::hal);
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// One Control call of `code` (an empty `in` sends no text); the text that
// comes back goes to `out` when given, else it is freed.
template <class Hal>
HRESULT control(Hal& hal, LONG code, const std::u16string& in = {}, platform::Variant buffer_in = {},
                std::u16string* out = nullptr) {
  platform::Bstr text(in);
  platform::Bstr reply;
  platform::Variant buffer_out;
  const HRESULT hr =
      hal.Control(code, in.empty() ? nullptr : text.get(), reply.out(), buffer_in.get(), buffer_out.get());
  if (out) *out = reply.str();
  return hr;
}

// The scanner's supported settings checked against the page of `options`
// (offer_problem), or why they could not be read.
std::optional<std::string> check_offer(IQRMHAL& hal, const ScanOptions& options);
// The scanner's current settings checked against the page of `options`
// (settled_problem), or why they could not be read.
std::optional<std::string> check_settled(IQRMHAL& hal, const ScanOptions& options);

// The installed scanner `wanted` names (the first one when it is empty);
// empty with `error` when there is none.
std::optional<InstalledScanner> choose_scanner(const std::string& wanted, std::string& error);

}  // namespace scantool
