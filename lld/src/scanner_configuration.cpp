/*
 * Keeps one process-wide scanner configuration in a function-local static. It reads and writes the
 * power-off minutes as a WORD copied byte by byte at kNvmPowerOffTimeOffset inside the NVRAM
 * block.
 */
#include "lld/scanner_configuration.h"

#include <cstring>

namespace lld {

static_assert(kNvmPowerOffTimeOffset + sizeof(WORD) <= sizeof(NvmData));

ScannerConfiguration& SharedConfiguration() {
  static ScannerConfiguration configuration;
  return configuration;
}

WORD NvmPowerOffTime(const NvmData& nvm) {
  WORD minutes = 0;
  std::memcpy(&minutes, reinterpret_cast<const BYTE*>(&nvm) + kNvmPowerOffTimeOffset, sizeof(minutes));
  return minutes;
}

void SetNvmPowerOffTime(NvmData& nvm, WORD minutes) {
  std::memcpy(reinterpret_cast<BYTE*>(&nvm) + kNvmPowerOffTimeOffset, &minutes, sizeof(minutes));
}

}  // namespace lld
