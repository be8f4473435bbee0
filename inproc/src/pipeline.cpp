// The proxy's module pipeline: Configure sets the scanner's settings and
// makes the metadata buffer; Produce reads into the host's raster payload
// and hands the metadata of the read to it.
#include <atomic>
#include <cstring>
#include <random>

#include "client_log.h"
#include "common/utilities.h"
#include "meta_reader.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/process.h"
#include "scanner_inproc.h"

using inproc::LogError;
using inproc::Low32;

namespace {

constexpr LONG kBoundaryEndOfPage = 3;
constexpr LONG kBoundaryEndOfJob = 6;

// A metadata buffer name of its own for every buffer on the machine (the
// process id and a counter of the process), so that two clients never share
// one mapping, and 16 random hexadecimal digits, so that no other user of
// the root can make the buffer first under its name.
std::u16string UniqueMetaName() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const unsigned high = random(), low = random();
  return FormatStringC(u"Meta_%u_%u_%08X%08X", static_cast<unsigned>(platform::current_process_id()), ++counter, high,
                       low);
}

// Zeroes the header, so that a Read that writes nothing leaves nothing to
// hand on.
void ZeroMetaHeader(IVBuffer& meta) {
  BYTE* view = nullptr;
  if (FAILED(meta.Map(0, sizeof(MetaBufferHeader), &view)) || !view) return;
  std::memset(view, 0, sizeof(MetaBufferHeader));
  meta.Unmap(view);
}

}  // namespace

void CQRMHALScannerInProc::ReplaceHost(IUnknown* host) {
  platform::ComPtr<IQRMModuleHost> fresh;
  if (host) host->QueryInterface(IID_IQRMModuleHost, fresh.put_void());
  std::lock_guard lock(object_lock_);
  // The old host is released after the lock, where `fresh` ends.
  if (fresh.get() != m_host.get()) std::swap(m_host, fresh);
}

HRESULT CQRMHALScannerInProc::EnsureMetaBuffer() {
  std::lock_guard lock(object_lock_);
  if (m_metaBuffer) return S_OK;
  platform::ComPtr<IVBuffer> meta;
  HRESULT hr = CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, meta.put_void());
  if (FAILED(hr)) {
    LogError(*this, u"Problem creating Meta Data Buffer");
    return hr;
  }
  const platform::Bstr name(UniqueMetaName());
  hr = meta->Create(kMetaBufferBytes, name.get());
  if (hr != S_OK) {
    LogError(*this, u"Problem allocating buffer");
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  m_metaBuffer = meta;
  return S_OK;
}

HRESULT CQRMHALScannerInProc::Configure(ULONG, IUnknown* modPrecursor, uintptr_t, IUnknown* host, BSTR strSettings) {
  HRESULT hr = E_INVALIDARG;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"Configure", &hr, u"modPrecursor = 0x%08X, strSettings = 0x%08X",
                     Low32(modPrecursor), Low32(strSettings));
  ReplaceHost(host);
  if (modPrecursor) {
    LogError(*this, u"Source module with a Precursor is not a valid configuration");
  } else if (!strSettings) {
    LogError(*this, u"No configuration information provided");
  } else {
    // The settings the scanner adjusted (12) still get a metadata buffer.
    const HRESULT set = SendHALControl(QRMHAL_CC_SET_CURRENT, strSettings);
    if (set != S_OK) LogError(*this, u"Failed setting current HAL Configuration");
    const HRESULT made = EnsureMetaBuffer();
    hr = set != S_OK ? set : made;
  }
  trace.Reset();
  return hr;
}

HRESULT CQRMHALScannerInProc::HandOnMetadata(IVBuffer& meta, IRasterBlocks& blocks, IRasterBlock* block) {
  ULONGLONG size = 0;
  HRESULT hr = meta.GetSize(&size);
  if (FAILED(hr)) return hr;
  BYTE* view = nullptr;
  hr = meta.Map(0, size, &view);
  if (FAILED(hr)) return hr;
  // A null view hands nothing on.
  const inproc::MetaContents contents = inproc::ReadMetaBuffer(view, view ? size : 0);
  if (block) {
    const platform::Bstr document(contents.document);
    hr = block->SetMetadata(document.get());
  }
  if (SUCCEEDED(hr) && !contents.front.empty()) {
    hr = blocks.SetFrontBackground(contents.front.data(), static_cast<ULONG>(contents.front.size()));
  }
  if (SUCCEEDED(hr) && !contents.back.empty()) {
    hr = blocks.SetBackBackground(contents.back.data(), static_cast<ULONG>(contents.back.size()));
  }
  if (view) {
    const HRESULT unmapped = meta.Unmap(view);
    if (SUCCEEDED(hr)) hr = unmapped;
  }
  return hr;
}

HRESULT CQRMHALScannerInProc::Produce(IUnknown* plData) {
  HRESULT hr = E_FAIL;
  CFuncTraceHolder trace;
  inproc::StartTrace(trace, *this, u"Produce", &hr, u"plData = 0x%08X", Low32(plData));
  hr = [&]() -> HRESULT {
    platform::ComPtr<IRasterBlocks> blocks;
    if (!plData || FAILED(plData->QueryInterface(IID_IRasterBlocks, blocks.put_void()))) {
      LogError(*this, u"The Payload is invalid");
      return E_INVALIDARG;
    }
    platform::ComPtr<IRasterBlock> block;
    plData->QueryInterface(IID_IRasterBlock, block.put_void());
    platform::ComPtr<IUnknown> buffer;
    platform::ComPtr<IVBuffer> image;
    if (FAILED(blocks->GetBuffer(buffer.put())) || !buffer ||
        FAILED(buffer->QueryInterface(IID_IVBuffer, image.put_void()))) {
      LogError(*this, u"The Payload contains an invalid virtual buffer");
      return E_INVALIDARG;
    }
    platform::Bstr raster_name;
    HRESULT result = image->GetName(raster_name.out());
    if (FAILED(result)) return result;
    platform::ComPtr<IVBuffer> meta;
    {
      std::lock_guard lock(object_lock_);
      meta = m_metaBuffer;
    }
    platform::Bstr meta_name(u"None");
    if (meta) {
      result = meta->GetName(meta_name.out());
      if (FAILED(result)) return result;
      ZeroMetaHeader(*meta.get());
    }
    // Through the object's own (routed) Read, up to the end of the page.
    result = raw_Read(raster_name.get(), meta_name.get(), kBoundaryEndOfPage);
    if (meta) {
      const HRESULT handed = HandOnMetadata(*meta.get(), *blocks.get(), block.get());
      if (FAILED(handed)) return handed;
    }
    if (const auto host = Host()) {
      VARIANT_BOOL cancel = VARIANT_FALSE;
      const HRESULT asked = host->GetCancelRequested(&cancel);
      if (FAILED(asked)) return asked;
      if (cancel != VARIANT_FALSE) {
        SendHALControl(QRMHAL_CC_CANCEL_OPERATION, nullptr);
        const HRESULT marked = blocks->SetRingBoundary(kBoundaryEndOfJob);
        return FAILED(marked) ? marked : E_ABORT;
      }
    }
    return result;
  }();
  trace.Reset();
  return hr;
}
