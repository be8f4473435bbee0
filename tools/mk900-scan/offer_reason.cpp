/*
 * Reads the chosen scanner's supported settings on a thread of its own with its own apartment, and
 * returns offer_problem's reason; it returns nothing when any step fails.
 */
#include "offer_reason.h"

#include <thread>

#include "hal_client.h"
#include "pipeline_session.h"
#include "platform/com.h"
#include "scanner_settings.h"

namespace scantool {

std::optional<std::string> offer_reason(const std::string& wanted, const ScanOptions& options) {
  std::string error;
  const std::optional<InstalledScanner> scanner = choose_scanner(wanted, error);
  const std::optional<GUID> inproc = scanner ? platform::parse_guid(scanner->inproc_class) : std::nullopt;
  if (!scanner || scanner->hal_class.empty() || !inproc) return std::nullopt;
  std::optional<std::string> reason;
  std::thread([&] {
    const Apartment apartment;
    if (FAILED(apartment.result())) return;
    PipelineSession session(BusyWait{.limit = std::chrono::milliseconds{0}});
    std::u16string supported;
    if (session.create(*inproc) || session.open(scanner->hal_class) || session.read_supported(supported)) return;
    reason = offer_problem(options, supported);
  }).join();
  return reason;
}

}  // namespace scantool
