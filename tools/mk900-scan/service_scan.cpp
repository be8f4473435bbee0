#include "service_scan.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "installed_scanners.h"
#include "lld_scan.h"
#include "mk900/meta_buffer.h"
#include "mk900/qrmhal.h"
#include "mk900/raster_transfer.h"
#include "page_sink.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/process.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "result_text.h"

namespace scantool {
namespace {

constexpr DWORD kLockWaitMs = 10000;
// The ring: a Read returns at the latest once these blocks are filled.
constexpr ULONGLONG kBlockBytes = 256 * 1024;
constexpr ULONG kBlockCount = 8;
constexpr ULONGLONG kMetaBytes = 0x100000;
constexpr LONG kBoundaryPage = 3;

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// What a result of the service means to the user.
std::string result_text(HRESULT hr) {
  switch (hr) {
    case QRMHAL_LLD_FAILED: return "the low-level driver library failed the request (12)";
    case QRMHAL_BUSY: return "the scanner is busy: another client has it or is scanning (170)";
    case E_FAIL: return "the scanner cannot be reached (E_FAIL)";
    case RPC_E_DISCONNECTED: return "the scanner service ended (RPC_E_DISCONNECTED)";
    case REGDB_E_CLASSNOTREG: return "the class is not registered (REGDB_E_CLASSNOTREG)";
    case CO_E_SERVER_EXEC_FAILURE: return "the scanner service did not start (CO_E_SERVER_EXEC_FAILURE)";
    default: return "error " + hex(hr);
  }
}

std::string call_error(const char* what, HRESULT hr) { return std::string(what) + " failed: " + result_text(hr); }

// This thread in the multithreaded apartment for the scan's length.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~Apartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

HRESULT control(IQRMHAL& service, LONG code, const std::u16string& in = {}, platform::Variant buffer_in = {}) {
  platform::Bstr text(in);
  platform::Bstr out;
  platform::Variant buffer_out;
  return service.Control(code, in.empty() ? nullptr : text.get(), out.out(), buffer_in.get(), buffer_out.get());
}

// The service's scanner object, opened and locked; unlocked and closed at
// the end however the scan ends.
class ServiceSession {
 public:
  ~ServiceSession() {
    if (!service_) return;
    LONG status = 0;
    if (locked_) service_->UnlockScanner(&status);
    if (opened_) control(*service_.get(), QRMHAL_CC_CLOSE);
  }
  std::optional<std::string> open(const CLSID& clsid) {
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, service_.put_void());
    if (FAILED(created)) {
      return "cannot start the scanner service's class " + platform::format_guid(clsid) + ": " + result_text(created);
    }
    const HRESULT told = control(*service_.get(), QRMHAL_CC_SET_PROCESS_ID, {}, platform::Variant(ULONG{pid_}));
    if (told != S_OK) return call_error("giving the scanner service this process", told);
    const HRESULT opened = control(*service_.get(), QRMHAL_CC_OPEN,
                                   u"<CLSID>" + platform::to_utf16(platform::format_guid(clsid)) + u"</CLSID>");
    if (opened != S_OK) return call_error("opening the scanner", opened);
    opened_ = true;
    return std::nullopt;
  }
  std::optional<std::string> lock() {
    LONG status = 0;
    const HRESULT hr = service_->LockScanner(static_cast<LONG>(pid_), &status, kLockWaitMs);
    if (hr != S_OK) return call_error("locking the scanner", hr);
    locked_ = true;
    return std::nullopt;
  }
  IQRMHAL& service() { return *service_.get(); }

 private:
  const DWORD pid_ = platform::current_process_id();
  platform::ComPtr<IQRMHAL> service_;
  bool opened_ = false;
  bool locked_ = false;
};

template <class T>
HRESULT create(REFCLSID clsid, REFIID iid, platform::ComPtr<T>& object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.put_void());
}

// The ring of raster blocks the service fills, under a fresh mapping's name.
class Ring {
 public:
  std::optional<std::string> make() {
    platform::ComPtr<IUnknown> buffer;
    platform::ComPtr<IVBufferName> named;
    platform::Bstr name;
    HRESULT hr = create(CLSID_RasterBlocks, IID_IRasterBlocks, ring_);
    if (SUCCEEDED(hr)) hr = ring_->Allocate(kBlockBytes, kBlockCount);
    if (SUCCEEDED(hr)) hr = ring_->QueryInterface(IID_IRasterBlock, block_.put_void());
    if (SUCCEEDED(hr)) hr = ring_->GetBuffer(buffer.put());
    if (SUCCEEDED(hr)) hr = buffer->QueryInterface(IID_IVBufferName, named.put_void());
    if (SUCCEEDED(hr)) hr = named->GetBufferName(name.out());
    if (FAILED(hr)) return "cannot make the ring of raster blocks: error " + hex(hr);
    name_ = name.str();
    return std::nullopt;
  }
  const std::u16string& name() const { return name_; }

  // Hands every filled block, in order, to `take` (its data and the
  // boundary it reached) and frees it; false when a block cannot be read or
  // `take` refuses it.
  template <class Take>
  bool drain(Take&& take) {
    while (ring_->NextFilledBlock() == S_OK) {
      ULONGLONG size = 0;
      LONG boundary = 0;
      BYTE* view = nullptr;
      ring_->GetDataSize(&size);
      block_->GetBoundary(&boundary);
      if (size > 0 && (ring_->MapBlock(0, size, &view) != S_OK || view == nullptr)) return false;
      const bool taken = take(std::span<const uint8_t>(view, size), boundary);
      if (view) ring_->UnmapBlock(view);
      ring_->FreeBlock();
      if (!taken) return false;
    }
    return true;
  }

 private:
  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IRasterBlock> block_;  // the ring's current block
  std::u16string name_;
};

// The metadata buffer: after each Read, the Operation document of the
// library's replies during that Read.
class MetaBuffer {
 public:
  std::optional<std::string> make() {
    name_ = u"MK900Scan.Meta." + platform::to_utf16(std::to_string(platform::current_process_id()));
    platform::Bstr name(name_);
    HRESULT hr = create(CLSID_VBuffer, IID_IVBuffer, buffer_);
    if (SUCCEEDED(hr)) hr = buffer_->Create(kMetaBytes, name.get());
    if (FAILED(hr)) return "cannot make the metadata buffer: error " + hex(hr);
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
    if (header.xml_offset != sizeof header || header.xml_bytes < 2 || header.xml_bytes > kMetaBytes) return {};
    if (buffer_->Map(0, header.xml_offset + header.xml_bytes, &view) != S_OK || view == nullptr) return {};
    std::u16string text(header.xml_bytes / 2 - 1, u'\0');
    std::memcpy(text.data(), view + header.xml_offset, text.size() * 2);
    buffer_->Unmap(view);
    return text;
  }

 private:
  platform::ComPtr<IVBuffer> buffer_;
  std::u16string name_;
};

// Why a Read failed: the library's last Result when it wrote one.
std::string read_error(HRESULT hr, const std::u16string& operation) {
  const size_t last = operation.rfind(u"<Result");
  const std::u16string result = last == std::u16string::npos ? std::u16string() : operation.substr(last);
  const std::string description = element_text(result, u"Description");
  if (hr == E_FAIL && !description.empty()) {
    return "reading the page failed: " + description + " (" + element_text(result, u"ErrorCode") + ")";
  }
  return call_error("reading the page", hr);
}

std::optional<InstalledScanner> choose_scanner(const std::string& wanted, std::string& error) {
  const std::vector<InstalledScanner> scanners = installed_scanners();
  for (const InstalledScanner& scanner : scanners) {
    if (wanted.empty() || names_scanner(scanner, wanted)) return scanner;
  }
  error = scanners.empty() ? "no scanner is installed" : "no scanner named '" + wanted + "' (see --list)";
  return std::nullopt;
}

}  // namespace

ScanResult list_service_scanners(std::FILE* out) {
  const std::vector<InstalledScanner> scanners = installed_scanners();
  if (scanners.empty()) return failure("no scanner is installed");
  for (const InstalledScanner& scanner : scanners) {
    std::fprintf(out, "%s\t%s\t%s\n", scanner.key.c_str(), scanner.friendly_name.c_str(),
                 platform::to_utf8(scanner.path).c_str());
  }
  ScanResult result;
  result.exit_code = kExitScanned;
  return result;
}

ScanResult scan_page_service(const ScanOptions& options, const std::atomic<bool>& cancel, std::FILE* progress) {
  std::string error;
  const std::optional<InstalledScanner> scanner = choose_scanner(options.device, error);
  if (!scanner) return failure(error);
  const std::optional<GUID> clsid = platform::parse_guid(scanner->hal_class);
  if (!clsid) {
    return failure("the scanner " + scanner->key +
                   " has no scanner service registered (install it with mk900-install --service)");
  }

  platform::register_marshal_table(kQRMHALMarshalTable);
  const Apartment apartment;
  if (FAILED(apartment.result())) return failure("cannot start COM: error " + hex(apartment.result()));
  ServiceSession session;
  if (auto problem = session.open(*clsid)) return failure(*problem);
  if (auto problem = session.lock()) return failure(*problem);
  // 12 here is the library's answer that it adjusted a value to what the
  // scanner can do; the page's real size comes with its first Read.
  const HRESULT set = control(session.service(), QRMHAL_CC_SET_CURRENT, current_settings_document(options));
  if (set != S_OK && set != QRMHAL_LLD_FAILED) return failure(call_error("choosing the settings", set));

  Ring ring;
  MetaBuffer meta;
  if (auto problem = ring.make()) return failure(*problem);
  if (auto problem = meta.make()) return failure(*problem);
  platform::Bstr ring_name(ring.name()), meta_name(meta.name());

  std::unique_ptr<PageSink> page;
  bool ended = false;
  size_t blocks = 0;
  const auto take = [&](std::span<const uint8_t> rows, LONG boundary) {
    ++blocks;
    if (!page) {
      // The first Result of the first Read describes the image.
      const std::u16string operation = meta.operation();
      page =
          PageSink::create(options, element_number(operation, u"Width"), element_number(operation, u"EstimateLength"),
                           element_number(operation, u"BytesPerLine"), kBlockBytes, progress, error);
      if (!page) return false;
    }
    ended = ended || boundary >= kBoundaryPage;
    if (!page->add(rows)) error = page->failure();
    return error.empty();
  };
  while (!ended) {
    const HRESULT read =
        cancel.load() ? E_ABORT : session.service().Read(ring_name.get(), meta_name.get(), kBoundaryPage);
    // A stop asked for before or during the Read cancels the page, whatever
    // the Read answered.
    if (cancel.load()) {
      control(session.service(), QRMHAL_CC_CANCEL_OPERATION);
      return cancelled();
    }
    if (read != S_OK) return failure(read_error(read, meta.operation()));
    const size_t before = blocks;
    if (!ring.drain(take)) return failure(error.empty() ? "cannot read a raster block of the ring" : error);
    if (blocks == before && !ended) return failure("the scanner service delivered no image data");
  }
  return page ? page->finish() : failure("the scanner described no image");
}

}  // namespace scantool
