// The settings model of a device object. It keeps no settings yet: the
// library carries no supported-settings document, so Reset fails and no
// configuration of the scanner is kept.
#pragma once

#include "platform/bstr.h"

namespace lld {

class CScannerSettings_CX_OEM {
 public:
  // Rebuilds the current settings from the supported settings.
  bool Reset() { return false; }
  // A copy of the current-settings document; false when there is none.
  bool GetCurrent(BSTR* /*out*/) const { return false; }
  // Whether a configuration read of this process left the scanner's inquiry
  // and NVM blocks here.
  bool HasConfiguration() const { return false; }
};

}  // namespace lld
