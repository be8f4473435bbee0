/*
 * Runs a scan session against the in-process client over COM: create() makes its class and module
 * interface, open() and lock() retry while the scanner is busy, and configure() passes the
 * settings. Produce calls then fill a payload ring whose blocks a BlockTaker hands to a callback
 * on its own thread. opened_ and locked_ record which steps succeeded, so the destructor unlocks
 * and closes only what it holds. The last Operation document a Produce handed on is kept so
 * PageStartWait can judge a failed page start.
 */
#include "pipeline_session.h"

#include "block_taker.h"

#include "hal_client.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/process.h"
#include "platform/variant.h"
#include "platform/wide_string.h"

namespace scantool {
namespace {

constexpr DWORD kLockWaitMs = 10000;

}  // namespace

PipelineSession::~PipelineSession() {
  if (!hal_) return;
  unlock();
  // Unlocking comes before closing, and nothing is undone when create() got no object.
  if (opened_) control(*hal_.get(), QRMHAL_CC_CLOSE);
}

std::optional<HRESULT> PipelineSession::unlock() {
  if (!locked_) return std::nullopt;
  LONG status = 0;
  const HRESULT hr = hal_->UnlockScanner(&status);
  // Cleared even when the unlock fails, so the destructor does not try again.
  locked_ = false;
  return hr;
}

std::optional<std::string> PipelineSession::create(const CLSID& inproc) {
  const HRESULT created = CoCreateInstance(inproc, nullptr, CLSCTX_INPROC_SERVER, IID_IQRMHAL, hal_.put_void());
  if (FAILED(created)) {
    return "cannot create the in-process client's class " + platform::format_guid(inproc) + ": " + result_text(created);
  }
  if (const HRESULT hr = hal_->QueryInterface(IID_IQRMModule, module_.put_void()); FAILED(hr)) {
    return call_error("asking the in-process client for its module", hr);
  }
  return std::nullopt;
}

std::u16string open_request(const std::u16string& hal_class) {
  // A class text T becomes the lines <HAL_CLSID>, then a tab and T, then </HAL_CLSID>, joined by
  // CR LF.
  return u"<HAL_CLSID>\r\n\t" + hal_class + u"\r\n</HAL_CLSID>";
}

std::optional<std::string> PipelineSession::open(const std::string& hal_class, HRESULT* result) {
  const std::u16string request = open_request(platform::to_utf16(hal_class));
  const HRESULT opened = retry_while_busy([&] { return control(*hal_.get(), QRMHAL_CC_OPEN, request); }, busy_);
  if (result) *result = opened;
  // Positive results such as 12 still return an error here; result carries the exact code.
  if (opened != S_OK) return call_error("opening the scanner", opened);
  opened_ = true;
  return std::nullopt;
}

std::optional<std::string> PipelineSession::lock(HRESULT* result) {
  LONG status = 0;
  const auto pid = static_cast<LONG>(platform::current_process_id());
  // Each try waits up to kLockWaitMs for the lock, and retry_while_busy repeats tries as busy_
  // says.
  const HRESULT hr = retry_while_busy([&] { return hal_->LockScanner(pid, &status, kLockWaitMs); }, busy_);
  if (result) *result = hr;
  if (hr != S_OK) return call_error("locking the scanner", hr);
  locked_ = true;
  return std::nullopt;
}

std::optional<std::string> PipelineSession::read_supported(std::u16string& settings) {
  const HRESULT hr = control(*hal_.get(), QRMHAL_CC_GET_SUPPORTED, {}, {}, &settings);
  if (hr != S_OK) return call_error("reading the supported settings", hr);
  return std::nullopt;
}

std::optional<std::string> PipelineSession::configure(const std::u16string& settings, IQRMModuleHost* host) {
  platform::Bstr text(settings);
  const HRESULT hr = module_->Configure(0, nullptr, 0, host, text.get());
  if (hr != S_OK && hr != QRMHAL_LLD_FAILED) return call_error("choosing the settings", hr);
  return std::nullopt;
}

HRESULT PipelineSession::produce(RasterPayload& payload) {
  const HRESULT hr = module_->Produce(payload.object());
  keep_operation(payload);
  return hr;
}

void PipelineSession::keep_operation(const RasterPayload& payload) {
  // An empty document leaves the previous one in place.
  if (std::u16string operation = payload.metadata(); !operation.empty()) operation_ = std::move(operation);
}

HRESULT PipelineSession::produce_page(RasterPayload& payload, const std::function<bool(std::span<const uint8_t>)>& take,
                                      const std::function<void(HRESULT)>& produced) {
  return scantool::produce_page(*module_.get(), payload, take, [&](HRESULT hr) {
    keep_operation(payload);
    if (produced) produced(hr);
  });
}

HRESULT PipelineSession::produce_page(RasterPayload& payload, const std::function<bool(std::span<const uint8_t>)>& take,
                                      PageStartWait& start) {
  // Retries only a try that failed before any block reached take, and never after E_ABORT;
  // discard_filled drops what the failed try left so the next try starts empty.
  bool taken = false;
  const auto counted = [&](std::span<const uint8_t> rows) {
    taken = true;
    return take(rows);
  };
  for (;;) {
    const HRESULT hr = produce_page(payload, counted);
    if (!FAILED(hr) || hr == E_ABORT || taken || !start.again(operation_)) return hr;
    payload.discard_filled();
  }
}

HRESULT produce_page(IQRMModule& module, RasterPayload& payload,
                     const std::function<bool(std::span<const uint8_t>)>& take,
                     const std::function<void(HRESULT)>& produced) {
  std::string error;
  std::unique_ptr<RasterPayload> reader = payload.reader(error);
  // The reader's error text is dropped, so any failure to make one reads as E_OUTOFMEMORY.
  if (!reader) return E_OUTOFMEMORY;
  // Blocks are taken on the taker's thread while the next Produce fills
  // others; the next Produce is asked for once the ring is drained.
  BlockTaker taker(std::move(reader), take);
  for (;;) {
    // A drained ring that reports more but has gained no block since this Produce ends the page
    // with S_FALSE instead of looping forever.
    const uint64_t before = taker.taken();
    const HRESULT hr = module.Produce(payload.object());
    if (produced) produced(hr);
    if (hr != S_OK) return hr;
    taker.start();
    switch (taker.wait_drained(payload)) {
      case BlockTaker::Drained::page_ended: return S_OK;
      case BlockTaker::Drained::failed: return S_FALSE;
      case BlockTaker::Drained::more:
        if (taker.taken() == before) return S_FALSE;
        break;
    }
  }
}

}  // namespace scantool
