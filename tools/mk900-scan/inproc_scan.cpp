#include "inproc_scan.h"

#include <memory>
#include <optional>
#include <vector>

#include "block_page.h"
#include "common/xml_store.h"
#include "hal_client.h"
#include "installed_scanners.h"
#include "module_host.h"
#include "page_start_wait.h"
#include "pipeline_session.h"
#include "platform/registry.h"
#include "platform/wide_string.h"
#include "scan_sources.h"
#include "scanner_reach.h"
#include "scanner_settings.h"
#include "service_scan.h"

namespace scantool {
namespace {

// The tool's ring: 8 blocks of the client's 512 KiB (4 MiB). The tool scans
// one page a process, so its ring is a new file every time: the service pays
// the first touch of each of its pages (the page of a new file filled and
// made writable) and, when it lets go of the ring at the unlock, freeing
// them; the tool pays its own first reads of them. Half the blocks of the
// pipeline hosts' ring (kPayloadBlockCount) cost that for half the pages, at
// the price of a Read call more for every 4 MiB (a 200 x 200 mm colour page
// at 600 dpi takes 17 Reads instead of 9), and cost less CPU in all; hosts
// that keep their ring from page to page pay for its pages once.
constexpr ULONG kToolRingBlockCount = 8;

// Whether the class `clsid` names has a server of kind `server`
// (LocalServer32, InprocServer32) registered.
bool class_registered(const std::string& clsid, const char* server) {
  platform::RegKey key;
  return !clsid.empty() && key.open(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\" + server, KEY_READ) == ERROR_SUCCESS;
}

const char* registered(bool yes) { return yes ? "registered" : "not registered"; }

// The scan through the in-process client of the chosen scanner.
ScanResult scan_through_client(const ScanOptions& options, const InstalledScanner& scanner, ServiceRun& run,
                               std::unique_ptr<OutputFile> output, const std::atomic<bool>& cancel,
                               std::FILE* progress) {
  std::string error;
  const std::optional<GUID> inproc = platform::parse_guid(scanner.inproc_class);
  if (scanner.hal_class.empty() || !inproc) {
    return failure("the scanner " + scanner.key +
                   " has no scanner service and in-process client registered (install them with "
                   "mk900-install --service)");
  }

  const Apartment apartment;
  if (FAILED(apartment.result())) return failure("cannot start COM: error " + hex(apartment.result()));
  const platform::ComPtr<IQRMModuleHost> host = make_module_host(cancel);
  PipelineSession session(BusyWait{&cancel, progress});
  std::u16string supported;
  std::optional<std::string> problem = session.create(*inproc);
  if (problem) return failure(*problem);
  HRESULT opened = S_OK;
  if ((problem = session.open(scanner.hal_class, &opened))) {
    return failure(open_failure(scanner.hal_class, scanner.path, *problem, opened));
  }
  served_by(scanner, run);
  problem = session.lock();
  if (!problem) problem = session.read_supported(supported);
  if (problem) return failure(*problem);
  // One parse of the supported settings serves both checks: the offer is
  // checked first, since the settings document is built by changing the
  // parsed document, but a source the scanner does not have, an error of
  // the command line, is still the one reported first.
  MSXML6StoreSTL offered;
  offered.LoadFromString(supported.c_str());
  const std::optional<std::string> offer = offer_problem(options, offered);
  const std::optional<std::u16string> settings = source_settings_document(options, offered, error);
  if (!settings) {
    ScanResult result = failure(error);
    result.exit_code = kExitUsage;
    return result;
  }
  problem = offer;
  if (!problem) problem = session.configure(*settings, host.get());
  if (!problem) problem = check_settled(session.hal(), options);
  if (problem) return failure(*problem);
  const std::unique_ptr<RasterPayload> payload = RasterPayload::make(kPayloadBlockBytes, kToolRingBlockCount, error);
  if (!payload) return failure(error);

  BlockPage page(options, std::move(output), progress);
  const auto take = [&](std::span<const uint8_t> rows) {
    // The first Result of the first Read describes the image.
    return (page.started() || page.start(session.operation())) && page.add(rows);
  };
  // A lamp that warms up, or another application's page, fails the page's
  // first Produce; a later one scans.
  PageStartWait start(cancel, progress);
  const HRESULT produced = session.produce_page(*payload, take, start);
  // The client asks about a stop only after each of its Reads: one asked for
  // during the page's last Read cancels the page too, as on the other roads.
  // A page cancelled without one was cancelled by the service (its stop).
  if (cancel.load()) return cancelled();
  if (FAILED(produced)) return failure(scan_failure(scanner.path, read_error(produced, session.operation())));
  if (produced != S_OK) {
    return failure(!page.error().empty() ? page.error()
                   : page.started()      ? "cannot read a raster block of the ring"
                                         : "the scanner service delivered no image data");
  }
  return page.finish();
}

}  // namespace

ScanResult list_inproc_scanners(std::FILE* out) {
  const std::vector<InstalledScanner> scanners = installed_scanners();
  if (scanners.empty()) return failure(nothing_installed());
  for (const InstalledScanner& scanner : scanners) {
    std::fprintf(out, "%s\t%s\tservice: %s\tin-process client: %s\n", scanner.key.c_str(),
                 scanner.friendly_name.c_str(), registered(class_registered(scanner.hal_class, "LocalServer32")),
                 registered(class_registered(scanner.inproc_class, "InprocServer32")));
  }
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

ScanResult scan_page_inproc(const ScanOptions& options, std::unique_ptr<OutputFile> output,
                            const std::atomic<bool>& cancel, std::FILE* progress) {
  return scan_served_scanner(options, [&](const InstalledScanner& scanner, ServiceRun& run) {
    return scan_through_client(options, scanner, run, std::move(output), cancel, progress);
  });
}

}  // namespace scantool
