/*
 * Scans one page through the scanner's out-of-process service. scan_page_service hands
 * scan_through_service to scan_served_scanner, which picks the installed scanner and notes how its
 * service ran beforehand, so that a failure can say the service stopped or restarted.
 * scan_through_service opens and locks the scanner in a ServiceSession, checks the offered
 * settings, sets and checks the current ones, then makes a ring of raster blocks and a MetaBuffer
 * whose names it passes to every Read. Filled blocks go to a BlockPage that starts from the
 * Operation document of the first Read, and Reads repeat until the ring reports kBoundaryPage. The
 * session's destructor undoes whichever of the open and the lock succeeded, however the scan
 * returns.
 */
#include "service_scan.h"

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "block_page.h"
#include "busy_retry.h"
#include "hal_client.h"
#include "mk900/meta_buffer.h"
#include "mk900/qrmhal.h"
#include "page_start_wait.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/process.h"
#include "platform/wide_string.h"
#include "raster_payload.h"
#include "result_text.h"
#include "scanner_reach.h"
#include "scanner_settings.h"

namespace scantool {
namespace {

// The wait LockScanner is given on each attempt; retry_while_busy may make further attempts.
constexpr DWORD kLockWaitMs = 10000;
// The ring: a Read returns at the latest once these blocks are filled.
constexpr ULONGLONG kBlockBytes = 256 * 1024;
// Eight blocks of kBlockBytes make a ring of 2 MiB in all.
constexpr ULONG kBlockCount = 8;
// operation() refuses a header that claims more XML bytes than this buffer size.
constexpr ULONGLONG kMetaBytes = 0x100000;

// The service's scanner object, opened and locked; unlocked and closed at
// the end however the scan ends.
class ServiceSession {
 public:
  // `busy` carries the cancel flag and progress stream that every retried call of the session
  // uses.
  explicit ServiceSession(BusyWait busy) : busy_(busy) {}
  // A null service_ means CoCreateInstance failed and there is nothing to undo; the unlock comes
  // before the close because it needs the scanner still open.
  ~ServiceSession() {
    if (!service_) return;
    LONG status = 0;
    // The unlock's status is not looked at: the session is ending either way.
    if (locked_) service_->UnlockScanner(&status);
    if (opened_) control(*service_.get(), QRMHAL_CC_CLOSE);
  }
  // `result` receives the failed call's result.
  std::optional<std::string> open(const CLSID& clsid, HRESULT& result) {
    // CLSCTX_LOCAL_SERVER makes the class run in the service's own process; put_void receives the
    // interface pointer.
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, service_.put_void());
    result = created;
    if (FAILED(created)) {
      // Also a running service that turns the connection away ends here:
      // the reason says whether it did not start.
      return "cannot reach the scanner service's class " + platform::format_guid(clsid) + ": " + result_text(created);
    }
    // The service learns this process's ID before the open, the same pid_ that lock() later hands
    // to LockScanner.
    const HRESULT told = control(*service_.get(), QRMHAL_CC_SET_PROCESS_ID, {}, platform::Variant(ULONG{pid_}));
    result = told;
    if (told != S_OK) return call_error("giving the scanner service this process", told);
    // The open request names the scanner's class GUID inside a CLSID element.
    const std::u16string request = u"<CLSID>" + platform::to_utf16(platform::format_guid(clsid)) + u"</CLSID>";
    const HRESULT opened = retry_while_busy([&] { return control(*service_.get(), QRMHAL_CC_OPEN, request); }, busy_);
    result = opened;
    if (opened != S_OK) return call_error("opening the scanner", opened);
    // Set only after the open succeeded, so that the destructor sends CLOSE only for a scanner
    // this session opened.
    opened_ = true;
    return std::nullopt;
  }
  std::optional<std::string> lock() {
    LONG status = 0;
    const HRESULT hr =
        retry_while_busy([&] { return service_->LockScanner(static_cast<LONG>(pid_), &status, kLockWaitMs); }, busy_);
    if (hr != S_OK) return call_error("locking the scanner", hr);
    // As with opened_, the destructor unlocks only when this is set.
    locked_ = true;
    return std::nullopt;
  }
  IQRMHAL& service() { return *service_.get(); }

 private:
  // Read once when the session is made, so the process ID told to the service and the one used to
  // lock are the same.
  const DWORD pid_ = platform::current_process_id();
  BusyWait busy_;
  platform::ComPtr<IQRMHAL> service_;
  bool opened_ = false;
  bool locked_ = false;
};

// The metadata buffer: after each Read, the Operation document of the
// library's replies during that Read.
class MetaBuffer {
 public:
  // The name joins this process's ID and two random numbers, e.g. "MK900Scan.Meta.4120.<n><m>", so
  // that another process creating a buffer under the same root does not collide with it.
  std::optional<std::string> make() {
    // A random part, so that no other user of the root makes it first.
    std::random_device random;
    name_ = u"MK900Scan.Meta." + platform::to_utf16(std::to_string(platform::current_process_id()) + "." +
                                                    std::to_string(random()) + std::to_string(random()));
    platform::Bstr name(name_);
    HRESULT hr = CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, buffer_.put_void());
    // Create runs only when the object was made, so a single message covers either failure.
    if (SUCCEEDED(hr)) hr = buffer_->Create(kMetaBytes, name.get());
    if (FAILED(hr)) return "cannot make the metadata buffer: " + result_text(hr);
    return std::nullopt;
  }
  const std::u16string& name() const { return name_; }

  // The document the last Read wrote; empty when there is none.
  std::u16string operation() const {
    BYTE* view = nullptr;
    MetaBufferHeader header{};
    if (buffer_->Map(0, sizeof header, &view) != S_OK || view == nullptr) return {};
    std::memcpy(&header, view, sizeof header);
    buffer_->Unmap(view);
    // The XML must follow the header directly, hold at least one 16-bit unit and fit the buffer;
    // anything else reads as no document.
    if (header.xml_offset != sizeof header || header.xml_bytes < 2 || header.xml_bytes > kMetaBytes) return {};
    if (buffer_->Map(0, header.xml_offset + header.xml_bytes, &view) != S_OK || view == nullptr) return {};
    // All but the last 16-bit unit is kept: with xml_bytes 10 the text has 10 / 2 - 1 = 4
    // characters; an odd count loses its stray byte.
    std::u16string text(header.xml_bytes / 2 - 1, u'\0');
    std::memcpy(text.data(), view + header.xml_offset, text.size() * 2);
    buffer_->Unmap(view);
    return text;
  }

 private:
  platform::ComPtr<IVBuffer> buffer_;
  std::u16string name_;
};

// The scan through the chosen scanner's service.
ScanResult scan_through_service(const ScanOptions& options, const InstalledScanner& scanner, ServiceRun& run,
                                std::unique_ptr<OutputFile> output, const std::atomic<bool>& cancel,
                                std::FILE* progress) {
  // Filled by RasterPayload::make when the ring cannot be made.
  std::string error;
  // hal_class is the registry text of the service's class; without a GUID there, no service can be
  // created.
  const std::optional<GUID> clsid = platform::parse_guid(scanner.hal_class);
  if (!clsid) {
    return failure("the scanner " + scanner.key +
                   " has no scanner service registered (install it with mk900-install --service)");
  }

  // Declared before the session, so the session, ring and buffer release their COM objects before
  // COM is shut down.
  const Apartment apartment;
  if (FAILED(apartment.result())) return failure("cannot start COM: error " + hex(apartment.result()));
  ServiceSession session(BusyWait{&cancel, progress});
  // Receives the failing call's result, which open_failure uses to explain the failure.
  HRESULT opened = S_OK;
  if (auto problem = session.open(*clsid, opened)) {
    return failure(open_failure(scanner.hal_class, scanner.path, *problem, opened));
  }
  // Called only after the open, because the open may be what started the service.
  served_by(scanner, run);
  if (auto problem = session.lock()) return failure(*problem);
  // The offer is checked before anything is set, so a page the scanner cannot give fails without
  // changing its settings.
  if (auto problem = check_offer(session.service(), options)) return failure(*problem);
  // 12 here is the library's answer that it adjusted a value, or failed:
  // the current settings tell which values it took.
  const HRESULT set = control(session.service(), QRMHAL_CC_SET_CURRENT, current_settings_document(options));
  if (set != S_OK && set != QRMHAL_LLD_FAILED) return failure(call_error("choosing the settings", set));
  // The current settings decide whether the set (even one answered by QRMHAL_LLD_FAILED) took the
  // page asked for.
  if (auto problem = check_settled(session.service(), options)) return failure(*problem);

  const std::unique_ptr<RasterPayload> ring = RasterPayload::make(kBlockBytes, kBlockCount, error);
  if (!ring) return failure(error);
  MetaBuffer meta;
  if (auto problem = meta.make()) return failure(*problem);
  // The names of the ring and the buffer, as BSTRs, are what each Read is given.
  platform::Bstr ring_name(ring->name()), meta_name(meta.name());

  BlockPage page(options, std::move(output), progress);
  PageStartWait start(cancel, progress);
  // The boundary take_filled reports; the loop ends once it reaches kBoundaryPage.
  LONG reached = 0;
  // Counts the blocks given to `take`, so that a Read that delivered none can be told apart.
  size_t blocks = 0;
  // Returns false when the page cannot start or take the rows; take_filled then fails and
  // page.error() gives the reason.
  const auto take = [&](std::span<const uint8_t> rows, LONG) {
    ++blocks;
    // The first Result of the first Read describes the image.
    return (page.started() || page.start(meta.operation())) && page.add(rows);
  };
  while (reached < kBoundaryPage) {
    // A cancel set before the Read skips it, so no Read starts after a stop.
    const HRESULT read =
        cancel.load() ? E_ABORT : session.service().Read(ring_name.get(), meta_name.get(), kBoundaryPage);
    // A stop asked for before or during the Read cancels the page, whatever
    // the Read answered.
    if (cancel.load()) {
      control(session.service(), QRMHAL_CC_CANCEL_OPERATION);
      return cancelled();
    }
    // A failed Read before the page has started may be the scanner not ready yet: start.again
    // decides from the Operation document whether to try again, and whatever that Read left in the
    // ring is dropped first.
    if (read != S_OK && !page.started() && start.again(meta.operation())) {
      ring->discard_filled();
      continue;
    }
    if (read != S_OK) return failure(scan_failure(scanner.path, read_error(read, meta.operation())));
    const size_t before = blocks;
    if (!ring->take_filled(take, reached)) {
      return failure(page.error().empty() ? "cannot read a raster block of the ring" : page.error());
    }
    // A successful Read with no block and no end of page fails instead of repeating forever.
    if (blocks == before && reached < kBoundaryPage) return failure("the scanner service delivered no image data");
  }
  // Reached only at kBoundaryPage; finish decides the result from what the page received.
  return page.finish();
}

}  // namespace

// One tab-separated line per scanner, its path converted to UTF-8; the exit code is the success
// code.
ScanResult list_service_scanners(std::FILE* out) {
  const std::vector<InstalledScanner> scanners = installed_scanners();
  if (scanners.empty()) return failure(nothing_installed());
  for (const InstalledScanner& scanner : scanners) {
    std::fprintf(out, "%s\t%s\t%s\n", scanner.key.c_str(), scanner.friendly_name.c_str(),
                 platform::to_utf8(scanner.path).c_str());
  }
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

// `error` receives choose_scanner's reason when no installed scanner matches options.device.
ScanResult scan_served_scanner(const ScanOptions& options,
                               const std::function<ScanResult(const InstalledScanner&, ServiceRun&)>& scan) {
  std::string error;
  const std::optional<InstalledScanner> scanner = choose_scanner(options.device, error);
  if (!scanner) return failure(error);
  // Taken before the scan, so that a failure can be compared with how the service ran when the
  // scan began.
  ServiceRun run = service_run(scanner->hal_class);
  ScanResult result = scan(*scanner, run);
  // Only failures are rewritten, with what became of the service during the scan.
  if (result.exit_code == kExitFailed) result.error = service_scan_failure(run, result.error);
  return result;
}

// A pid of 0 means no service was running when the scan began; it is looked up again now that the
// open may have started one.
void served_by(const InstalledScanner& scanner, ServiceRun& run) {
  if (run.pid == 0) run = service_run(scanner.hal_class);
}

ScanResult scan_page_service(const ScanOptions& options, std::unique_ptr<OutputFile> output,
                             const std::atomic<bool>& cancel, std::FILE* progress) {
  // `output` is captured by reference and moved into the one call scan_served_scanner makes.
  return scan_served_scanner(options, [&](const InstalledScanner& scanner, ServiceRun& run) {
    return scan_through_service(options, scanner, run, std::move(output), cancel, progress);
  });
}

}  // namespace scantool
