#include "busy_retry.h"

#include <memory>
#include <thread>

#include "mk900/qrmhal.h"
#include "wait_notice.h"

namespace scantool {
namespace {
// Between two asks; a stop is seen within this time.
constexpr auto kAskAgain = std::chrono::milliseconds(100);
}  // namespace

HRESULT retry_while_busy(const std::function<HRESULT()>& call, const BusyWait& wait) {
  const auto until = std::chrono::steady_clock::now() + wait.limit;
  std::unique_ptr<WaitNotice> notice;
  for (;;) {
    const HRESULT hr = call();
    if (hr != QRMHAL_BUSY || std::chrono::steady_clock::now() >= until) return hr;
    if (wait.cancel && wait.cancel->load()) return hr;
    if (!notice && wait.notice) notice = std::make_unique<WaitNotice>(wait.notice, kBusyWaitText);
    std::this_thread::sleep_for(kAskAgain);
    if (wait.cancel && wait.cancel->load()) return hr;
  }
}

}  // namespace scantool
