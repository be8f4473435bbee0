// The MK900's device object: the model's constants over the engine family's
// object. The only device object the library creates.
#pragma once

#include "lld/corvex_oem_lld.h"

namespace lld {

inline constexpr char16_t kSemaphorePrefix[] = u"Global\\MK900LLD_";

class CScannerLLD : public CQRMCorvexOEMLLD {
 public:
  explicit CScannerLLD(std::u16string device_path);
};

}  // namespace lld
