#include "lld_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "busy_retry.h"
#include "cancel_forwarder.h"
#include "driver_errors.h"
#include "driver_library.h"
#include "installed_scanners.h"
#include "lld/control_codes.h"
#include "lld/lld_exports.h"
#include "mk900/device_present.h"
#include "mk900/qrmhal.h"
#include "page_sink.h"
#include "page_start_wait.h"
#include "platform/bstr.h"
#include "platform/event.h"
#include "platform/wide_string.h"
#include "result_text.h"
#include "root_texts.h"
#include "scanner_reach.h"
#include "scanner_settings.h"

namespace scantool {
namespace {

constexpr char kLldName[] = "libMK900LD.so";
// A lock waits this long for the scanner in one ask, and is asked again
// while another application holds it (busy_retry.h), so that a stop is seen
// between two asks.
constexpr DWORD kLockAskMs = 250;
constexpr DWORD kValueAdjusted = 32780;
constexpr DWORD kBoundaryJob = 6;
// Read asks for at most this much; the library cuts blocks smaller itself.
constexpr size_t kReadBytes = 512 * 1024;

// The low-level driver library with its two exports. Like the scanner
// service, the tool keeps it loaded until the process ends: its device
// objects and worker threads live as long as the process.
struct LldLibrary {
  platform::Module module;
  PFN_LLDControl control = nullptr;
  PFN_LLDRead read = nullptr;

  // The library loaded once per process; null with `error` on failure.
  static const LldLibrary* get(std::string& error) {
    static LldLibrary* loaded = nullptr;
    if (loaded) return loaded;
    auto library = std::make_unique<LldLibrary>();
    library->module = load_from_folders(DriverLibrary::default_folders(), kLldName, error);
    if (!library->module) return nullptr;
    library->control = library->module.function<std::remove_pointer_t<PFN_LLDControl>>("Control");
    library->read = library->module.function<std::remove_pointer_t<PFN_LLDRead>>("Read");
    if (!library->control || !library->read) {
      error = std::string(kLldName) + " lacks Control or Read";
      return nullptr;
    }
    loaded = library.release();
    return loaded;
  }
};

// One Control call; its reply's description when it failed.
struct Call {
  DWORD code = 0;
  std::string description;
};
Call control(const LldLibrary& lld, void* handle, DWORD code, const std::u16string& in = {},
             std::u16string* out = nullptr, BYTE* pIn = nullptr, size_t size_in = 0, BYTE* pOut = nullptr,
             size_t* out_size = nullptr) {
  platform::Bstr text(in);
  BSTR document = nullptr;
  BSTR result = nullptr;
  lld.control(handle, code, in.empty() ? nullptr : text.get(), out ? &document : nullptr, pIn, size_in, pOut, out_size,
              &result);
  platform::Bstr owned_document, owned_result;
  owned_document.attach(document);
  owned_result.attach(result);
  if (out) *out = owned_document.str();
  const std::u16string reply = owned_result.str();
  return {element_number(reply, u"ErrorCode"), element_text(reply, u"Description")};
}
std::string call_error(const char* what, const Call& call) {
  return std::string(what) + " failed: " + call.description + " (" + std::to_string(call.code) + ")";
}

// Why the library lists no scanner: none is installed, or the installed
// one cannot be reached.
std::string none_listed() {
  const std::vector<InstalledScanner> scanners = installed_scanners();
  if (scanners.empty()) return nothing_installed();
  for (const InstalledScanner& scanner : scanners) {
    if (auto problem = device_problem(scanner.path)) return *problem;
  }
  return "no scanner installed in " + mk900tools::root_text() + " is present";
}

// The interface paths of the library's device list.
std::vector<std::u16string> device_list(const LldLibrary& lld, std::string& error) {
  std::u16string list;
  const Call call = control(lld, nullptr, lld::QRMHAL_CC_GET_SCANNERS, {}, &list);
  if (call.code != 0) {
    error = call_error("listing the scanners", call);
    return {};
  }
  std::vector<std::u16string> paths;
  for (size_t at = list.find(u"<![CDATA["); at != std::u16string::npos; at = list.find(u"<![CDATA[", at)) {
    at += 9;
    const size_t end = list.find(u"]]>", at);
    if (end == std::u16string::npos) break;
    paths.push_back(list.substr(at, end - at));
  }
  if (paths.empty()) error = none_listed();
  return paths;
}

// The listed scanner `wanted` names (the first listed one when empty).
std::optional<std::u16string> choose_device(const LldLibrary& lld, const std::string& wanted, std::string& error) {
  const std::vector<std::u16string> paths = device_list(lld, error);
  if (paths.empty()) {
    if (!wanted.empty()) error = not_an_mk900(wanted).value_or(error);
    return std::nullopt;
  }
  const std::vector<InstalledScanner> scanners = installed_scanners();
  if (wanted.empty()) {
    // The first installed scanner, as on every road: another one the
    // library lists is not taken in its place.
    if (scanners.empty() || std::ranges::find(paths, scanners.front().path) != paths.end()) {
      return scanners.empty() ? paths.front() : scanners.front().path;
    }
    error = device_problem(scanners.front().path).value_or(none_listed());
    return std::nullopt;
  }
  for (const std::u16string& path : paths) {
    const auto named = [&](const InstalledScanner& s) { return s.path == path && names_scanner(s, wanted); };
    if (platform::to_utf8(path) == wanted || std::ranges::any_of(scanners, named)) return path;
  }
  // An installed scanner the library does not list is not connected now.
  for (const InstalledScanner& scanner : scanners) {
    if (!names_scanner(scanner, wanted)) continue;
    if (std::optional<std::string> problem = device_problem(scanner.path)) {
      error = *problem;
      return std::nullopt;
    }
  }
  error = not_an_mk900(wanted).value_or("no scanner named '" + wanted + "' (see --list)");
  return std::nullopt;
}

// Holds the device-present event until the process ends, whoever made it,
// so that it lasts as long as the scan needs it: the scanner service's when
// it runs, else one made here, set from the start (a process that opens it
// meanwhile never finds it reset). An event that another user made
// (with the service stopped, another member's scan through the library
// holds it), which this user does not believe, is that scan's: the scan
// waits its turn as `busy` says, as for a scanner in use, and makes no
// event of its own beside it. A text saying why when the wait ends, a stop
// ended it, or another process holds the root's objects past their bound.
std::optional<std::string> hold_device_present(const std::u16string& path, const BusyWait& busy) {
  static std::vector<platform::Event> held;
  const std::string name = platform::to_utf8(mk900::device_present_event_name(path));
  if (name.empty()) return std::nullopt;
  platform::Event event;
  DWORD error = ERROR_SUCCESS;
  const HRESULT answer = retry_while_busy(
      [&] {
        event = platform::Event::create_protected_in_turn(name, true, true);
        error = platform::last_error();
        return !event && error == ERROR_SHARING_VIOLATION ? QRMHAL_BUSY : S_OK;
      },
      busy);
  if (answer == QRMHAL_BUSY || error == ERROR_BUSY) return std::string(kInUseByAnother) + " (ERROR_BUSY)";
  // Any other failure (the name refused) the library's open reports.
  if (event) held.push_back(std::move(event));
  return std::nullopt;
}

// An opened and locked scanner, unlocked and closed at the end.
class LldSession {
 public:
  LldSession(const LldLibrary& lld) : lld_(lld) {}
  ~LldSession() {
    if (!handle_) return;
    if (locked_) control(lld_, handle_, lld::LLD_CC_UNLOCK);
    control(lld_, handle_, lld::LLD_CC_CLOSE);
  }
  // Open and lock each wait their turn as `busy` says while another
  // application holds the scanner.
  std::optional<std::string> open(const std::u16string& path, const BusyWait& busy) {
    BYTE handle[sizeof(void*)] = {};
    const Call opened = in_turn(busy, [&] {
      size_t size = sizeof(handle);
      return control(lld_, nullptr, lld::QRMHAL_CC_OPEN, path, nullptr, nullptr, 0, handle, &size);
    });
    if (opened.code != 0) return call_error("opening the scanner", opened);
    std::memcpy(&handle_, handle, sizeof(handle_));
    return std::nullopt;
  }
  std::optional<std::string> lock(const BusyWait& busy) {
    const Call locked = in_turn(busy, [&] {
      DWORD wait = kLockAskMs;
      return control(lld_, handle_, lld::LLD_CC_LOCK, {}, nullptr, reinterpret_cast<BYTE*>(&wait), sizeof(wait));
    });
    if (locked.code != 0) return call_error("locking the scanner", locked);
    locked_ = true;
    return std::nullopt;
  }
  void* handle() const { return handle_; }

 private:
  // Asks `call` again while the library answers that the scanner is in use.
  static Call in_turn(const BusyWait& busy, const std::function<Call()>& call) {
    Call answer;
    retry_while_busy(
        [&] {
          answer = call();
          return answer.code == kLldInUse ? QRMHAL_BUSY : S_OK;
        },
        busy);
    return answer;
  }

  const LldLibrary& lld_;
  void* handle_ = nullptr;
  bool locked_ = false;
};

// One Read: the bytes delivered, the boundary and the metadata; the
// failure's description when it failed.
struct Block {
  size_t bytes = 0;
  DWORD boundary = 0;
  std::u16string meta;
  std::optional<std::string> error;
};
Block read_block(const LldLibrary& lld, void* handle, uint8_t* buffer, size_t capacity) {
  Block block;
  block.bytes = capacity;
  BSTR meta = nullptr;
  const BOOL ok = lld.read(handle, buffer, &block.bytes, &meta, &block.boundary);
  platform::Bstr owned;
  owned.attach(meta);
  block.meta = owned.str();
  if (!ok) {
    block.error = read_failure_text(block.meta);
  }
  return block;
}

}  // namespace

ScanResult list_lld_scanners(std::FILE* out) {
  std::string error;
  const LldLibrary* lld = LldLibrary::get(error);
  if (!lld) return failure(error);
  const std::vector<std::u16string> paths = device_list(*lld, error);
  if (paths.empty()) return failure(error);
  const std::vector<InstalledScanner> scanners = installed_scanners();
  for (const std::u16string& path : paths) {
    const auto instance = std::ranges::find(scanners, path, &InstalledScanner::path);
    const bool known = instance != scanners.end();
    std::fprintf(out, "%s\t%s\t%s\n", known ? instance->key.c_str() : "", known ? instance->friendly_name.c_str() : "",
                 platform::to_utf8(path).c_str());
  }
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

ScanResult scan_page_lld(const ScanOptions& options, std::unique_ptr<OutputFile> output,
                         const std::atomic<bool>& cancel, std::FILE* progress) {
  std::string error;
  const LldLibrary* lld = LldLibrary::get(error);
  if (!lld) return failure(error);
  const std::optional<std::u16string> path = choose_device(*lld, options.device, error);
  if (!path) return failure(error);
  const BusyWait busy{&cancel, progress};
  if (auto problem = hold_device_present(*path, busy)) return cancel.load() ? cancelled() : failure(*problem);

  LldSession session(*lld);
  {
    // The library's open waits up to 10 s for a scanner another application
    // holds, and nothing its caller does ends that wait early. A stop
    // meanwhile ends the process at once, as the scan ends after a stop:
    // nothing is held yet that needs giving back, and the page's file is
    // left as a killed scan leaves it.
    const CancelForwarder end_on_stop(cancel, [progress] {
      std::fprintf(progress, "mk900-scan: %s\n", cancelled().error.c_str());
      std::_Exit(kExitCancelled);
    });
    if (auto problem = session.open(*path, busy)) return failure(device_problem(*path).value_or(*problem));
  }
  std::u16string settings;
  Call call = control(*lld, session.handle(), lld::QRMHAL_CC_GET_SUPPORTED, {}, &settings);
  if (call.code != 0) return failure(call_error("reading the supported settings", call));
  if (auto problem = offer_problem(options, settings)) return failure(*problem);
  // 32780: the library adjusted a value; the current settings tell which.
  call = control(*lld, session.handle(), lld::QRMHAL_CC_SET_CURRENT, current_settings_document(options));
  if (call.code != 0 && call.code != kValueAdjusted) return failure(call_error("choosing the settings", call));
  call = control(*lld, session.handle(), lld::QRMHAL_CC_GET_CURRENT, {}, &settings);
  if (call.code != 0) return failure(call_error("reading the current settings", call));
  if (auto problem = settled_problem(options, settings)) return failure(*problem);
  if (auto problem = session.lock(busy)) return failure(*problem);
  // A stop ends the Read under way, also one the scanner no longer answers.
  const CancelForwarder forwarder(cancel, [&] { control(*lld, session.handle(), lld::QRMHAL_CC_CANCEL_OPERATION); });

  // The first block tells the image's size; a lamp that warms up, or
  // another application's page, is waited for.
  std::vector<uint8_t> first(kReadBytes);
  Block block;
  {
    PageStartWait wait(cancel, progress);
    do {
      block = read_block(*lld, session.handle(), first.data(), first.size());
    } while (block.error && wait.again(block.meta));
  }
  if (cancel.load()) return cancelled();
  if (block.error) return failure(scan_failure(*path, *block.error));
  const ImageDescription image = describe_image(block.meta);
  if (auto problem = image_problem(options, image)) return failure(*problem);
  std::unique_ptr<PageSink> page = PageSink::create(options, image, kReadBytes, progress, std::move(output), error);
  if (!page) return failure(error);
  if (!page->add(std::span(first).first(block.bytes))) return failure(page->failure());
  while (block.boundary != kBoundaryJob) {
    if (cancel.load()) return cancelled();
    const std::span<uint8_t> band = page->band();
    if (band.empty()) return failure(page->failure());
    block = read_block(*lld, session.handle(), band.data(), band.size());
    if (cancel.load()) return cancelled();
    if (block.error) return failure(scan_failure(*path, *block.error));
    page->commit(block.bytes);
  }
  return page->finish();
}

}  // namespace scantool
