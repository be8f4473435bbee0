// The scan tool as a pipeline host of the scanner's in-process client
// (libMK900IP.so): the client's class created in this process, opened on
// the scanner service's class, locked by this process, configured with a
// settings document and the host object, then asked to fill the payload
// one Produce at a time until the page ends. Unlocked and closed when the
// session goes, however it ends.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "busy_retry.h"
#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "page_start_wait.h"
#include "platform/com_ptr.h"
#include "raster_payload.h"

namespace scantool {

// The in-process client's ring: blocks of at least 512 KiB keep the
// service's Operation document and the background lines of a 600 dpi colour
// page inside the client's 1 MiB metadata buffer. 16 blocks (8 MiB) for a
// host that keeps its ring from page to page: its pages exist after the
// first page, and every block more a Read fills saves a call (a 200 x 200 mm
// colour page at 600 dpi takes 9 Reads instead of 33 with 4 blocks). The
// scan tool, which makes a ring for one page, takes fewer (inproc_scan.cpp).
inline constexpr ULONGLONG kPayloadBlockBytes = 512 * 1024;
inline constexpr ULONG kPayloadBlockCount = 16;

// The open request a host sends: the scanner service's class as the
// device-class key's HAL_CLSID text gives it, verbatim.
std::u16string open_request(const std::u16string& hal_class);

// Calls `module`'s Produce until the payload's ring reaches the end of the
// page (3) or of the job (6), handing `produced` each call's result and each
// filled block to `take` in place, on a thread of its own as soon as the
// scanner hands the block on (from the first Produce's end on), while the
// next Produce fills others; stops at the first failing Produce, block
// `take` refuses, or Produce that fills nothing before the end. The result
// of the last Produce; S_FALSE when a block could not be taken or nothing
// was filled.
HRESULT produce_page(IQRMModule& module, RasterPayload& payload,
                     const std::function<bool(std::span<const uint8_t>)>& take,
                     const std::function<void(HRESULT)>& produced = {});

// Each step answers what failed and why, or nothing. A busy scanner is
// waited for (busy_retry.h) as `busy` says.
class PipelineSession {
 public:
  explicit PipelineSession(BusyWait busy = {}) : busy_(busy) {}
  ~PipelineSession();
  PipelineSession(const PipelineSession&) = delete;
  PipelineSession& operator=(const PipelineSession&) = delete;

  // The in-process class `inproc` (the device-class key's INPROC_CLSID).
  std::optional<std::string> create(const CLSID& inproc);
  // The open request naming the scanner service's class as the key's
  // HAL_CLSID text gives it; asked again while the scanner is busy.
  // `result`, when given, gets the call's exact result (the service's 12
  // and 170 are positive).
  std::optional<std::string> open(const std::string& hal_class, HRESULT* result = nullptr);
  // Locks the scanner for this process, asked again while it is busy;
  // `result` as for open.
  std::optional<std::string> lock(HRESULT* result = nullptr);
  // Gives the scanner back to other processes when this one holds it: the
  // result of that call, or nothing when it held none.
  std::optional<HRESULT> unlock();
  // The scanner's supported settings document.
  std::optional<std::string> read_supported(std::u16string& settings);
  // Configures the client with `settings` and `host`. The answer 12 (the
  // library adjusted a value, or failed) is no failure here: the current
  // settings tell which values the scanner took (check_settled).
  std::optional<std::string> configure(const std::u16string& settings, IQRMModuleHost* host);

  // One Produce into `payload`; the Operation document it handed on is
  // kept (operation()).
  HRESULT produce(RasterPayload& payload);
  // produce_page above on the session's module, keeping the Operation
  // document as produce() does.
  HRESULT produce_page(RasterPayload& payload, const std::function<bool(std::span<const uint8_t>)>& take,
                       const std::function<void(HRESULT)>& produced = {});
  // produce_page, asked again while it fails before any block came with
  // an Operation document that `start` waits for (a lamp that warms up,
  // another application's page), what the failed try left in the ring
  // dropped: the result of the last try.
  HRESULT produce_page(RasterPayload& payload, const std::function<bool(std::span<const uint8_t>)>& take,
                       PageStartWait& start);

  // The Operation document of the last Produce that handed one on.
  const std::u16string& operation() const { return operation_; }
  IQRMHAL& hal() { return *hal_.get(); }

 private:
  // Keeps the Operation document the last Produce handed on, if any.
  void keep_operation(const RasterPayload& payload);

  BusyWait busy_;
  platform::ComPtr<IQRMHAL> hal_;
  platform::ComPtr<IQRMModule> module_;
  std::u16string operation_;
  bool opened_ = false;
  bool locked_ = false;
};

}  // namespace scantool
