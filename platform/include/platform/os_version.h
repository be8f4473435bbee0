// The operating-system version the layer reports to the system's code, as
// GetVersionEx gives it. The driver sends its USB time-out request only when
// the major version is 5 or higher and the minor version is not 0, and lists
// no USB devices below major version 5; 6.1 satisfies both.
#pragma once

#include "platform/types.h"

namespace platform {

struct OsVersion {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
};

constexpr OsVersion os_version() { return {}; }

}  // namespace platform
