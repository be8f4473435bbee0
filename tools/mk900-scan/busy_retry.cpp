/*
 * Repeats a scanner call while it answers QRMHAL_BUSY, sleeping between asks, until the deadline
 * set when the BusyTurn was made passes or the cancel flag is set. The notice is made once, on the
 * first repeat.
 */
#include "busy_retry.h"

#include <thread>

#include "mk900/qrmhal.h"
#include "result_text.h"

namespace scantool {
namespace {
// Between two asks; a stop is seen within this time.
constexpr auto kAskAgain = std::chrono::milliseconds(100);
}  // namespace

BusyTurn::BusyTurn(const BusyWait& wait) : wait_(wait), until_(std::chrono::steady_clock::now() + wait.limit) {}

bool BusyTurn::again() {
  const auto stopped = [&] { return wait_.cancel && wait_.cancel->load(); };
  if (std::chrono::steady_clock::now() >= until_ || stopped()) return false;
  if (!notice_ && wait_.notice) notice_ = std::make_unique<WaitNotice>(wait_.notice, kBusyWaitText);
  std::this_thread::sleep_for(kAskAgain);
  // The stop is checked again after the sleep, so a cancel during the pause ends the wait without
  // another ask.
  return !stopped();
}

HRESULT retry_while_busy(const std::function<HRESULT()>& call, const BusyWait& wait) {
  BusyTurn turn(wait);
  for (;;) {
    const HRESULT hr = call();
    if (hr != QRMHAL_BUSY || !turn.again()) return hr;
  }
}

bool scanner_in_use(const std::u16string& document) { return last_result_code(document) == kLldInUse; }

}  // namespace scantool
