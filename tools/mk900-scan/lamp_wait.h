// Waiting for the scanner's lamp. After the scanner's power-saving time its
// lamp is off: the first page then fails with "the lamp is warming up"
// (32779 from the first Read of the low-level driver, the scanner service
// and the in-process client; the command driver's own code from
// SetScanParameter), and the scanner takes the same call again once the lamp
// is ready, about 8 s later. Every road asks again until then, saying once
// that it waits, for at most kLampWait; a stop request ends the wait at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/types.h"

namespace scantool {

// The lamp's answer through the low-level driver and above.
inline constexpr DWORD kLampWarmingUp = 32779;
// Long enough for a lamp that was off, with room for a slow machine.
inline constexpr std::chrono::seconds kLampWait{30};

// Whether the last Result of a reply document (an Operation document, or a
// Read's metadata) says the lamp warms up.
bool lamp_warming(const std::u16string& document);

// One wait for the lamp, bounded from its start.
class LampWait {
 public:
  // `progress` (may be null) gets the notice.
  LampWait(const std::atomic<bool>& cancel, std::FILE* progress);
  // After an answer that the lamp warms up: says so once and waits a
  // moment. False when the wait is over (its bound passed, or a stop was
  // asked for): the answer then stands.
  bool again();

 private:
  const std::atomic<bool>& cancel_;
  std::FILE* progress_;
  std::chrono::steady_clock::time_point until_;
  bool told_ = false;
};

}  // namespace scantool
