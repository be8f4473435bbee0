// The scanner configuration this process read last, shared by every device
// object of the process (one scanner per process): the inquiry and NVM
// blocks handed to the settings model, whether a read succeeded once, and
// the ranges of the two power timers.
#pragma once

#include "cmddriver/records.h"
#include "platform/types.h"

namespace lld {

// Sleep and power-off time bounds, in the device's minutes.
struct PowerRanges {
  WORD sleep_min = 0;
  WORD sleep_max = 0;
  WORD sleep_default = 0;
  WORD off_min = 0;
  WORD off_max = 0;
  WORD off_default = 0;
};

struct ScannerConfiguration {
  ScannerAbilityEx inquiry{};
  NvmData nvm{};
  bool held = false;  // set by the first successful settings Init, never cleared
  PowerRanges ranges;
};

ScannerConfiguration& SharedConfiguration();

// The power-off time: 16 bits at NVM offset 122, in host order.
inline constexpr size_t kNvmPowerOffTimeOffset = 122;
WORD NvmPowerOffTime(const NvmData& nvm);
void SetNvmPowerOffTime(NvmData& nvm, WORD minutes);

}  // namespace lld
