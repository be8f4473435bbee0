// Waiting for a scanner another application uses. The scanner service
// answers an open or a lock with busy (170) at once while another client
// scans or holds the scanner; a host that would rather wait for its turn,
// as the command driver's callers do, asks again until the scanner is free,
// saying on a terminal that it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"
#include "wait_notice.h"

namespace scantool {

// How long a busy scanner is waited for before the busy answer stands:
// long enough for another application's page at the scanner's highest
// resolution.
inline constexpr std::chrono::seconds kBusyWait{120};
// How long a page of the launcher's module waits for a busy scanner when
// its session opens and again when the page starts, before the busy answer
// stands: as long as the module waits for a page to begin at START.
inline constexpr std::chrono::seconds kLauncherPageBusyWait{30};
// The low-level driver's answer that another application holds the scanner.
inline constexpr DWORD kLldInUse = 32776;
// The notice, on every road.
inline constexpr char kBusyWaitText[] = "waiting for the scanner (another application is using it)";

// Who waits, and for whom: `cancel` (may be null) ends the wait; `notice`
// (may be null) is the stream of the wait notice; `limit` is how long the
// scanner is asked again (zero: a busy answer stands at once, for a host
// that reports busy to its own caller).
struct BusyWait {
  const std::atomic<bool>* cancel = nullptr;
  std::FILE* notice = nullptr;
  std::chrono::milliseconds limit = kBusyWait;
};

// One wait for the scanner, bounded from its start by `wait.limit`.
class BusyTurn {
 public:
  explicit BusyTurn(const BusyWait& wait);
  // After a busy answer: shows the notice and waits a moment before the
  // next ask. False when the wait is over (its bound passed, or a stop was
  // asked for): the busy answer then stands.
  bool again();

 private:
  BusyWait wait_;
  std::chrono::steady_clock::time_point until_;
  std::unique_ptr<WaitNotice> notice_;
};

// Runs `call` until it answers other than busy, for at most `wait.limit`
// (the last answer then stands) or until a stop; the last answer.
HRESULT retry_while_busy(const std::function<HRESULT()>& call, const BusyWait& wait);

// Whether the last Result of a reply document (an Operation document, or a
// Read's metadata) says that another application uses the scanner (the
// low-level driver's 32776): the page's first Read then waits its turn.
bool scanner_in_use(const std::u16string& document);

}  // namespace scantool
